/*
 * Checks how a command line is quoted, split and judged before it is run, with tables of inputs
 * and expected results. The tests call free functions directly, start no process and share no
 * state, so their order does not matter. Splitting knows nothing of quotes, which is why a command
 * holding quotes must not count as plain: its words would be cut in the wrong places.
 */
#include "run/shell.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

TEST(ShellTest, ShellQuoteKeepsEveryCharacterInert)
{
    // A single quote cannot be escaped inside single quotes, so it's turns into 'it'\''s': close,
    // escaped quote, reopen. The empty string must still give '', or the argument would vanish
    // from the command line.
    struct {
        char const* in;
        char const* out;
    } const cases[] = {
        { "/d/a.zip", "'/d/a.zip'" },
        { "/d/it's.zip", "'/d/it'\\''s.zip'" },
        { "/d/$(touch x) `id` ;&|.zip", "'/d/$(touch x) `id` ;&|.zip'" },
        { "/d/\"q\"\n.zip", "'/d/\"q\"\n.zip'" },
        { "-rf.zip", "'-rf.zip'" },
        { "", "''" },
    };
    for (auto const& c : cases)
        EXPECT_EQ(shell_quote(c.in), c.out) << c.in;
}

TEST(ShellTest, InterpreterIsComspecWithItsSwitchElseTheShell)
{
    // The part after the last slash picks the switch, whatever its case: /x/CMD.EXE gets /c. A
    // backslash does not separate, so /x\cmd.exe gets -c.
    struct {
        char const* comspec;
        char const* program;
        char const* sw;
    } const cases[] = {
        { nullptr, "/bin/sh", "-c" },
        { "", "/bin/sh", "-c" },
        { "/usr/bin/bash", "/usr/bin/bash", "-c" },
        { "/x/CMD.EXE", "/x/CMD.EXE", "/c" },
        { "4os2.exe", "4os2.exe", "/c" },
        { "/x/command.com", "/x/command.com", "/c" },
        { "/x/4dos.com", "/x/4dos.com", "/c" },
        { "/x\\cmd.exe", "/x\\cmd.exe", "-c" },
        { "/x/cmd.exe.sh", "/x/cmd.exe.sh", "-c" },
    };
    for (auto const& c : cases) {
        // Fresh strings for every case, so an output left unwritten cannot pass with the previous
        // case's value.
        std::string program;
        std::string sw;
        shell_interpreter(c.comspec, program, sw);
        EXPECT_EQ(program, c.program) << (c.comspec ? c.comspec : "(unset)");
        EXPECT_EQ(sw, c.sw) << (c.comspec ? c.comspec : "(unset)");
    }
}

TEST(ShellTest, WordsSplitAtBlanksAndTabsOnly)
{
    // Quotes and backslashes are ordinary characters here, so 'a b' falls apart into 'a and b'.
    EXPECT_EQ(shell_words(" unzip\t-t  'a b' \\x"),
        (std::vector<std::string> { "unzip", "-t", "'a", "b'", "\\x" }));
    EXPECT_EQ(shell_words("7zz\tt -p-"), (std::vector<std::string> { "7zz", "t", "-p-" }));
    EXPECT_TRUE(shell_words(" \t ").empty());
}

TEST(ShellTest, OnlyPlainCommandsSkipTheShell)
{
    // Assignments, a leading tilde, wildcards, reserved words and builtins such as exit need a
    // shell to mean anything, so they are not plain.
    struct {
        char const* command;
        bool plain;
    } const cases[] = {
        { "unzip -t", true },
        { "/usr/bin/unzip -tq", true },
        { "timeout 600 unzip -t", true },
        { "7zz t -bso0 -p-", true },
        { "unzip -t 'x'", false },
        { "unzip -t $HOME", false },
        { "unzip -t >out", false },
        { "unzip -t; rm x", false },
        { "LANG=C unzip -t", false },
        { "~/bin/unzip -t", false },
        { "unzip -t *", false },
        { "exit 3", false },
        { "exec unzip -t", false },
        { "true", false },
        { "if", false },
        { "", false },
        { "   ", false },
    };
    for (auto const& c : cases)
        EXPECT_EQ(shell_plain_command(c.command, nullptr), c.plain) << c.command;
    EXPECT_FALSE(shell_plain_command("unzip -t", "/bin/sh"));
    EXPECT_TRUE(shell_plain_command("unzip -t", ""));
}

TEST(ShellTest, RefusedEndingsTakeThePathIntoAnOperatorOrEscape)
{
    // Trailing backslashes count in pairs: two are one literal backslash, while one or three leave
    // an escape open for whatever is appended.
    struct {
        char const* command;
        bool binds;
    } const cases[] = {
        { "unzip -t", false },
        { "unzip -t \\\\", false },
        { "unzip -t 'x;'", false },
        { "", false },
        { "unzip -t \\", true },
        { "unzip -t \\\\\\", true },
        { "unzip -t \\  ", true },
        { "unzip -t >", true },
        { "unzip -t 2>", true },
        { "unzip -t <", true },
        { "unzip -t ;", true },
        { "unzip -t &", true },
        { "unzip -t |", true },
        { "unzip -t (", true },
        { "unzip -t &&\t", true },
    };
    for (auto const& c : cases)
        EXPECT_EQ(shell_binds_to_path(c.command), c.binds) << c.command;
}

} // namespace
