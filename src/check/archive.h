// Testing the entries of one directory against the archive types.
#pragma once

/// Lists dir, makes it the current directory and hands every entry to
/// test_entry. Ends the process with status 1 when dir cannot be listed or entered.
void scan_flat();

/// Tests entry_name, a name in the current directory, against every archive
/// type in use or, when not all are tested, against the default one.
void test_entry(char const* entry_name);

/// True when test_entry would test entry_name against at least one archive type.
[[nodiscard]] bool entry_is_candidate(char const* entry_name);

/// Tests entry_name against the archive type at default_archiver: counts it,
/// runs the type's tester on it, reports the verdict and deletes a damaged
/// archive when asked. An entry of another type is passed over silently.
void test_file(char const* entry_name);
