/*
 * Builds the text needed to run a test command on a path, and judges whether a shell is needed at
 * all. spawn_tester asks shell_plain_command first: a plain command is split by shell_words and
 * started directly, with the path as one unquoted argument. Otherwise shell_interpreter picks the
 * program and switch, and shell_command_line quotes the path into a single line.
 */
#include "run/shell.h"

#include <cstring>
#include <string>
#include <vector>

namespace {

bool same_ignoring_case(char const* a, char const* b)
{
    auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c + 32) : c; };
    for (; *a != '\0' && *b != '\0'; ++a, ++b) {
        if (lower(*a) != lower(*b))
            return false;
    }
    // Equal only when both strings ended together, so a mere prefix does not match.
    return *a == *b;
}

// Compares only what follows the last "/", ignoring ASCII case: "/opt/CMD.EXE" matches, while a
// name without its extension, such as "cmd", does not.
bool is_dos_shell(char const* interpreter)
{
    char const* base = interpreter;
    for (char const* p = interpreter; *p != '\0'; ++p) {
        if (*p == '/')
            base = p + 1;
    }
    for (char const* name : { "cmd.exe", "4os2.exe", "command.com", "4dos.com" }) {
        if (same_ignoring_case(base, name))
            return true;
    }
    return false;
}

// Words that a shell gives a meaning of its own: such a command always runs through the shell.
constexpr char const* shell_keywords[] = { ".", ":", "[", "alias", "bg", "break", "case", "cd", "command",
    "continue", "do", "done", "echo", "elif", "else", "esac", "eval", "exec", "exit", "export", "false", "fc",
    "fg", "fi", "for", "function", "getopts", "hash", "if", "in", "jobs", "kill", "local", "newgrp", "printf",
    "pwd", "read", "readonly", "return", "select", "set", "shift", "test", "then", "time", "times", "trap",
    "true", "type", "ulimit", "umask", "unalias", "unset", "until", "wait", "while", "chdir", "source", "let",
    "declare", "typeset", "builtin", "enable" };

} // namespace

void shell_interpreter(char const* comspec, std::string& program, std::string& sw)
{
    if (comspec != nullptr && comspec[0] != '\0') {
        program = comspec;
        sw = is_dos_shell(comspec) ? "/c" : "-c";
    } else {
        program = "/bin/sh";
        sw = "-c";
    }
}

std::string shell_quote(std::string const& path)
{
    std::string quoted = "'";
    for (char const c : path) {
        // Nothing can be escaped inside single quotes, so the quote is closed, an escaped ' added
        // and the quote reopened: it's becomes 'it'\''s'.
        if (c == '\'')
            quoted += "'\\''";
        else
            quoted += c;
    }
    quoted += '\'';
    return quoted;
}

std::vector<std::string> shell_words(char const* command)
{
    std::vector<std::string> words;
    std::string word;
    for (char const* p = command;; ++p) {
        // The terminator counts as a separator too, so the last word is stored before the return;
        // runs of blanks yield no empty words.
        if (*p == '\0' || *p == ' ' || *p == '\t') {
            if (!word.empty())
                words.push_back(word);
            word.clear();
            if (*p == '\0')
                return words;
        } else {
            word += *p;
        }
    }
}

std::string shell_command_line(char const* command, std::string const& path)
{
    return std::string(command) + " " + shell_quote(path) + " >/dev/null 2>/dev/null";
}

bool shell_plain_command(char const* command, char const* comspec)
{
    if (comspec != nullptr && comspec[0] != '\0')
        return false;
    // An allow-list: any other character may mean something to a shell.
    for (char const* p = command; *p != '\0'; ++p) {
        char const c = *p;
        // Quotes, "$", "*", "~" and "=" are among the characters left out, so an assignment such
        // as A=1 before the program goes to the shell. strchr would also match the terminator, but
        // the loop stops before it.
        bool const plain = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9')
            || std::strchr("_./+,-:@ \t", c) != nullptr;
        if (!plain)
            return false;
    }
    std::vector<std::string> const words = shell_words(command);
    if (words.empty())
        return false;
    // Only the first word counts, compared exactly: "echo" needs the shell, "/bin/echo" does not.
    for (char const* word : shell_keywords) {
        if (words[0] == word)
            return false;
    }
    return true;
}

bool shell_binds_to_path(char const* command)
{
    std::size_t end = std::strlen(command);
    while (end > 0 && (command[end - 1] == ' ' || command[end - 1] == '\t'))
        --end;
    if (end == 0)
        return false;
    char const last = command[end - 1];
    if (last == '\\') {
        // Backslashes pair up from the left, so only an odd run leaves the last one active. One
        // would escape the space that shell_command_line puts before the path, joining the two;
        // two make a literal backslash.
        std::size_t run = 0;
        while (run < end && command[end - 1 - run] == '\\')
            ++run;
        return run % 2 == 1;
    }
    return std::strchr("<>;&|(", last) != nullptr;
}
