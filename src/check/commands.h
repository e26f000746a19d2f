// Making sure every archive type's tester exists before any file is tested.
#pragma once

#include "check/builtin/builtin.h"

/// Looks up the program of every archive type in use; returns when all are
/// found, else reports the first missing one and ends the process with status 1.
void check_commands();

/// The built-in tester that command's first word names, or none.
[[nodiscard]] builtin_format command_builtin(char const* command);

/// Looks for word here and along PATH. Returns 0 when found, 2 when not.
int find_command(char const* word);

/// Probes word alone, then in each directory of path_list (may be null).
/// Returns 1 when any probe found it, else 0.
int search_path(char const* word, char const* path_list);

/// Probes the candidates made of directory and word. Returns 1 when one is readable, else 0.
int probe_dir(char const* directory, char const* word);

/// True when command, followed by a path, is a sound command line: its end
/// does not take the path into an operator or an escape, and the
/// interpreter parses it (parsed, not run; only for one that takes "-c").
[[nodiscard]] bool command_parses(char const* command);
