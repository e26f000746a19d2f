// When a bad archive may be removed: only on a damage verdict its own tester gave.
#pragma once

#include <string>
#include <vector>

/// True when status, from the tester named in command, means the archive is
/// damaged. The tester is the first word of command whose base name (last
/// path component, a trailing ".exe", ".com" or ".cmd" dropped) is a known
/// tester; any other program means damage by a status from 1 to 125.
[[nodiscard]] bool status_means_damage(char const* command, int status);

/// What the removal rule makes of a bad file while removal is on.
enum class removal_rule {
    keep, // the rule keeps it: Keeping line
    keep_at_limit, // it would go, but the removal limit is reached: Keeping line
    remove, // it goes: Deleting or Moving line
    refuse, // it would go, but it is read-only: the removal fails with EACCES
};

/// Everything the removal rule looks at, gathered before it is asked.
struct removal_facts {
    bool damage = false; // the status means damage for the type's own tester
    bool own_extension = false; // the type's extension is the entry's whole extension
    bool earlier_good = false; // an earlier test of the entry found it good
    bool split_last = false; // the entry is the last part of a split zip set
    bool same_file = true; // the file tested is still the entry
    bool at_limit = false; // the removal limit is reached
    bool read_only = false; // the entry's owner write bit is clear
};

/// The one rule for removing a file that a test found bad: it goes only when
/// its status means damage, by its own type, no earlier test found it good,
/// it is no split set's last part and it is still the file tested; then the
/// removal limit keeps it, else a read-only file is refused. Looks at nothing
/// but facts.
[[nodiscard]] removal_rule removal_allowed(removal_facts const& facts);

/// True when extension (a leading "." added when it has none) equals the
/// whole extension of entry_name, in any case; an empty one never does.
[[nodiscard]] bool is_own_extension(char const* extension, char const* entry_name);

/// The names whose presence beside entry_name makes it the last part of a
/// split zip set (the same stem with ".z01" or ".Z01"); none unless it is a ".zip".
[[nodiscard]] std::vector<std::string> split_set_parts(char const* entry_name);
