// When a bad archive may be removed: only on a damage verdict its own tester gave.
#pragma once

/// True when status, from the tester named in command, means the archive is
/// damaged. The tester is the first word of command whose base name (last
/// path component, a trailing ".exe", ".com" or ".cmd" dropped) is a known
/// tester; any other program means damage by a status from 1 to 125.
[[nodiscard]] bool status_means_damage(char const* command, int status);

/// The one rule for removing entry_name, a file of the directory dir_fd that
/// archive type (command, extension) found bad with status: the status must
/// mean damage, the type's extension must be the entry's whole extension, no
/// earlier test of the entry may have found it good, and it must not be the
/// last part of a split zip set (a ".z01" file with the same stem beside it).
[[nodiscard]] bool removal_allowed(char const* command, char const* extension, int dir_fd, char const* entry_name,
    int status, bool earlier_good);
