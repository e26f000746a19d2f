// Command-line text for the command interpreter: no system calls, only text.
#pragma once

#include <string>
#include <vector>

/// The interpreter and its switch for comspec (the COMSPEC value, may be
/// null): COMSPEC when set and not empty, with "/c" for the DOS shells'
/// names and "-c" otherwise; else /bin/sh with "-c".
void shell_interpreter(char const* comspec, std::string& program, std::string& sw);

/// Writes path single-quoted for a POSIX shell, each ' as '\''.
[[nodiscard]] std::string shell_quote(std::string const& path);

/// The words of command split at blanks and tabs, taken literally.
[[nodiscard]] std::vector<std::string> shell_words(char const* command);

/// The line the interpreter runs: the command, the quoted path and the
/// output streams sent to the null device.
[[nodiscard]] std::string shell_command_line(char const* command, std::string const& path);

/// True when command can run without a shell under comspec (the COMSPEC
/// value, may be null): no COMSPEC, only characters on an allow-list, and a
/// first word that is no shell builtin or keyword.
[[nodiscard]] bool shell_plain_command(char const* command, char const* comspec);

/// True when the end of command would take a path that follows it into an
/// operator or an escape: a trailing unescaped backslash, a redirection, a
/// separator, a pipe or an opening parenthesis.
[[nodiscard]] bool shell_binds_to_path(char const* command);
