// What must hold of the settings after any input; a fuzz target traps when it does not.
#pragma once

#include <cstring>

#include "run/settings.h"

// Combines range, 0-or-1 and string-termination tests on the global settings and extra records
// into one result, which the callers ask for even after an exit request cut parsing short.
inline bool flag(std::int16_t value)
{
    return value == 0 || value == 1;
}

template <std::size_t n> bool terminated(char const (&field)[n])
{
    // The search is bounded by the array's own size, so an unterminated field is never read past
    // its end.
    return std::memchr(field, '\0', n) != nullptr;
}

inline void check_settings()
{
    settings_record const& s = settings;
    // With archiver_count 1, only default_archiver 0 passes.
    bool ok = flag(s.delete_bad) && flag(s.overwrite) && flag(s.append) && flag(s.test_all)
        && flag(s.recursive) && s.loglevel >= 0 && s.loglevel <= 2 && s.archiver_count >= 1
        && s.archiver_count <= max_archivers && s.default_archiver >= 0
        && s.default_archiver < s.archiver_count && terminated(s.dir) && terminated(s.logname);
    // Walks the whole table, so slots past archiver_count must be terminated too.
    for (archiver const& a : s.archivers)
        ok = ok && terminated(a.name) && terminated(a.extension) && terminated(a.command);
    extra_settings const& x = extra;
    ok = ok && x.jobs >= 0 && x.jobs <= max_jobs && x.time_limit >= 0 && x.time_limit <= max_time_limit
        && x.quarantine.size() <= max_path_value && x.report.size() <= max_path_value && flag(x.bad_exit);
    if (!ok)
        __builtin_trap();
}
