#include "run/platform.h"

#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

namespace {

namespace fs = std::filesystem;

class PlatformTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        std::string templ = (fs::temp_directory_path() / "quillex-platform-XXXXXX").string();
        ASSERT_NE(::mkdtemp(templ.data()), nullptr);
        dir = templ;
        ::unsetenv("COMSPEC");
    }
    void TearDown() override
    {
        ::unsetenv("COMSPEC");
        std::error_code ec;
        fs::permissions(dir, fs::perms::owner_all, fs::perm_options::add, ec);
        fs::remove_all(dir, ec);
    }
    std::string at(std::string const& name) const { return dir + "/" + name; }
    void put(std::string const& name, std::string const& bytes) const
    {
        std::ofstream(at(name), std::ios::binary) << bytes;
    }
    std::string slurp(std::string const& name) const
    {
        std::ifstream in(at(name), std::ios::binary);
        std::stringstream s;
        s << in.rdbuf();
        return s.str();
    }
    // A tester that records each argument it gets on a line of its own in args.txt.
    std::string recording_tester() const
    {
        std::string const script = at("record.sh");
        put("record.sh", "for a in \"$@\"; do printf '%s\\n' \"$a\"; done > '" + at("args.txt") + "'\n");
        return "sh '" + script + "'";
    }
    std::string dir;
};

TEST_F(PlatformTest, ShellQuoteKeepsEveryCharacterInert)
{
    struct {
        char const* in;
        char const* out;
    } const cases[] = {
        {"/d/a.zip", "'/d/a.zip'"},
        {"/d/it's.zip", "'/d/it'\\''s.zip'"},
        {"/d/$(touch x) `id` ;&|.zip", "'/d/$(touch x) `id` ;&|.zip'"},
        {"/d/\"q\"\n.zip", "'/d/\"q\"\n.zip'"},
        {"-rf.zip", "'-rf.zip'"},
        {"", "''"},
    };
    for (auto const& c : cases)
        EXPECT_EQ(platform_shell_quote(c.in), c.out) << c.in;
}

TEST_F(PlatformTest, RunReturnsTheTestersStatus)
{
    struct {
        char const* command;
        int status;
    } const cases[] = {
        {"true", 0},
        {"false", 1},
        {"sh -c 'exit 81'", 81},
        {"no-such-tester-anywhere", 127},
        {"sh -c 'kill -9 $$'", 128 + 9},
        {"exec sh -c 'kill -15 $$'", 128 + 15},
    };
    for (auto const& c : cases)
        EXPECT_EQ(platform_run(c.command, at("a.zip")), c.status) << c.command;
}

TEST_F(PlatformTest, RunGivesMinusOneWhenNoInterpreterStarts)
{
    ::setenv("COMSPEC", at("no-such-shell").c_str(), 1);
    EXPECT_EQ(platform_run("true", at("a.zip")), -1);
}

TEST_F(PlatformTest, ComspecNamedLikeADosShellGetsSlashC)
{
    put("cmd.exe", "#!/bin/sh\nprintf '%s\\n' \"$@\" > '" + at("args.txt") + "'\n");
    ASSERT_EQ(::chmod(at("cmd.exe").c_str(), 0755), 0);
    ::setenv("COMSPEC", at("cmd.exe").c_str(), 1);
    EXPECT_EQ(platform_run("tester", at("a.zip")), 0);
    EXPECT_EQ(slurp("args.txt"), "/c\ntester '" + at("a.zip") + "' >/dev/null 2>/dev/null\n");
}

TEST_F(PlatformTest, HostilePathReachesTheTesterAsOneUnchangedArgument)
{
    std::string const name = "it's $(touch pwned) `touch pwned2`; & \"x\".zip";
    EXPECT_EQ(platform_run(recording_tester().c_str(), at(name)), 0);
    EXPECT_EQ(slurp("args.txt"), at(name) + "\n");
    EXPECT_FALSE(fs::exists(at("pwned")));
    EXPECT_FALSE(fs::exists("pwned2"));
}

TEST_F(PlatformTest, PatternPathReachesTheTesterThroughAPlainLink)
{
    // The private link directory is made once, here inside the scratch directory.
    ::setenv("TMPDIR", dir.c_str(), 1);
    put("a[1].Zip", "the real file");
    EXPECT_EQ(platform_run(recording_tester().c_str(), at("a[1].Zip")), 0);
    std::string link = slurp("args.txt");
    ASSERT_FALSE(link.empty());
    link.pop_back();
    EXPECT_EQ(link.find_first_of("*?["), std::string::npos) << link;
    EXPECT_EQ(fs::path(link).parent_path().filename().string().rfind(".quillex-", 0), 0u) << link;
    std::string const base = fs::path(link).filename().string();
    EXPECT_TRUE(base.size() > 4 && base.substr(base.size() - 4) == ".Zip") << link;
    EXPECT_FALSE(fs::exists(fs::symlink_status(link))) << "the link is removed after the test";
}

TEST_F(PlatformTest, OnlyPlainCommandsSkipTheShell)
{
    struct {
        char const* command;
        bool plain;
    } const cases[] = {
        {"unzip -t", true},
        {"/usr/bin/unzip -tq", true},
        {"timeout 600 unzip -t", true},
        {"7zz t -bso0 -p-", true},
        {"unzip -t 'x'", false},
        {"unzip -t $HOME", false},
        {"unzip -t >out", false},
        {"unzip -t; rm x", false},
        {"LANG=C unzip -t", false},
        {"~/bin/unzip -t", false},
        {"unzip -t *", false},
        {"exit 3", false},
        {"exec unzip -t", false},
        {"true", false},
        {"if", false},
        {"", false},
        {"   ", false},
    };
    for (auto const& c : cases)
        EXPECT_EQ(platform_plain_command(c.command), c.plain) << c.command;
    ::setenv("COMSPEC", "/bin/sh", 1);
    EXPECT_FALSE(platform_plain_command("unzip -t"));
}

TEST_F(PlatformTest, DirectRunGivesTheShellsStatuses)
{
    put("plain", "exit 3\n");        // no interpreter line: only a shell can run it
    put("noexec", "#!/bin/sh\nexit 0\n");
    put("tester", "#!/bin/sh\n[ \"$1\" = -t ] && [ \"$2\" = '" + at("a.zip") + "' ] && exit 5\nexit 9\n");
    ASSERT_EQ(::chmod(at("plain").c_str(), 0755), 0);
    ASSERT_EQ(::chmod(at("noexec").c_str(), 0644), 0);
    ASSERT_EQ(::chmod(at("tester").c_str(), 0755), 0);
    struct {
        std::string command;
        int status;
    } const cases[] = {
        {at("tester") + " -t", 5},
        {at("plain"), 3},
        {at("noexec"), 126},
        {at("missing"), 127},
        {"no-such-tester-anywhere -t", 127},
    };
    for (auto const& c : cases) {
        ASSERT_TRUE(platform_plain_command(c.command.c_str())) << c.command;
        EXPECT_EQ(platform_run(c.command.c_str(), at("a.zip")), c.status) << c.command;
    }
}

TEST_F(PlatformTest, OverlongPathIsNeverHandedToATester)
{
    EXPECT_EQ(platform_run("true", "/" + std::string(4095, 'a')), -1);
}

TEST_F(PlatformTest, CommandParseCheck)
{
    // A command must parse, and its end must leave the path an argument of its own.
    struct {
        char const* command;
        bool sound;
    } const cases[] = {
        {"unzip -t", true},
        {"no-such-program -x", true},
        {"unzip -t \\\\", true},
        {"unzip -t '\\'", true},
        {"unzip -t 'x;'", true},
        {"unzip -t 'x", false},
        {"unzip ( -t", false},
        {"unzip -t \\", false},
        {"unzip -t \\  ", false},
        {"unzip -t >", false},
        {"unzip -t 2>", false},
        {"unzip -t <", false},
        {"unzip -t ;", false},
        {"unzip -t &", false},
        {"unzip -t |", false},
        {"unzip -t &&", false},
    };
    for (auto const& c : cases)
        EXPECT_EQ(platform_command_parses(c.command), c.sound) << c.command;
}

TEST_F(PlatformTest, ProbeAcceptsOnlyRegularFiles)
{
    put("file.zip", "x");
    fs::create_directory(at("dir.zip"));
    ASSERT_EQ(::mkfifo(at("pipe.zip").c_str(), 0644), 0);
    fs::create_symlink(at("file.zip"), at("link.zip"));
    fs::create_symlink(at("missing.zip"), at("dangling.zip"));
    EXPECT_TRUE(platform_probe(at("file.zip").c_str()));
    EXPECT_TRUE(platform_probe(at("link.zip").c_str()));
    EXPECT_FALSE(platform_probe(at("dir.zip").c_str()));
    EXPECT_FALSE(platform_probe(at("pipe.zip").c_str()));
    EXPECT_FALSE(platform_probe(at("dangling.zip").c_str()));
    EXPECT_FALSE(platform_probe(at("missing.zip").c_str()));
}

TEST_F(PlatformTest, RemoveRefusesReadOnlyFilesAndDirectoriesAndKeepsLinkTargets)
{
    put("ro.zip", "x");
    put("rw.zip", "x");
    put("target.zip", "x");
    fs::create_directory(at("dir.zip"));
    fs::create_symlink(at("target.zip"), at("link.zip"));
    ASSERT_EQ(::chmod(at("ro.zip").c_str(), 0444), 0);
    EXPECT_FALSE(platform_remove(at("ro.zip").c_str()));
    EXPECT_TRUE(fs::exists(at("ro.zip")));
    EXPECT_TRUE(platform_remove(at("rw.zip").c_str()));
    EXPECT_FALSE(fs::exists(at("rw.zip")));
    EXPECT_FALSE(platform_remove(at("dir.zip").c_str()));
    EXPECT_TRUE(fs::is_directory(at("dir.zip")));
    EXPECT_TRUE(platform_remove(at("link.zip").c_str()));
    EXPECT_TRUE(fs::exists(at("target.zip")));
}

TEST_F(PlatformTest, FileKindNeverFollowsALinkIntoADirectory)
{
    put("file", "x");
    fs::create_directory(at("sub"));
    fs::create_directory_symlink(at("sub"), at("sub-link"));
    fs::create_symlink(at("file"), at("file-link"));
    fs::create_symlink(at("missing"), at("dangling"));
    EXPECT_EQ(platform_file_kind(at("file").c_str()), entry_kind::other);
    EXPECT_EQ(platform_file_kind(at("sub").c_str()), entry_kind::directory);
    EXPECT_EQ(platform_file_kind(at("sub-link").c_str()), entry_kind::dir_link);
    EXPECT_EQ(platform_file_kind(at("file-link").c_str()), entry_kind::other);
    EXPECT_EQ(platform_file_kind(at("dangling").c_str()), entry_kind::other);
    EXPECT_EQ(platform_file_kind(at("missing").c_str()), entry_kind::unknown);
}

TEST_F(PlatformTest, DirOpenReadsTheWholeListingAndRefusesALinkWhenAsked)
{
    put("a.zip", "x");
    fs::create_directory(at("sub"));
    fs::create_directory_symlink(at("sub"), at("sub-link"));
    platform_dir d;
    ASSERT_TRUE(platform_dir_open(dir, true, d));
    std::vector<std::string> names = d.entries;
    std::sort(names.begin(), names.end());
    EXPECT_EQ(names, (std::vector<std::string>{".", "..", "a.zip", "sub", "sub-link"}));
    platform_dir_close(d);
    EXPECT_FALSE(platform_dir_open(at("sub-link"), true, d));
    EXPECT_TRUE(platform_dir_open(at("sub-link"), false, d));
    platform_dir_close(d);
    EXPECT_FALSE(platform_dir_open(at("a.zip"), false, d));
}

TEST_F(PlatformTest, OpenTextTakesOnlyRegularFiles)
{
    put("cfg", "x");
    fs::create_directory(at("dir"));
    ASSERT_EQ(::mkfifo(at("pipe").c_str(), 0644), 0);
    std::FILE* f = platform_open_text(at("cfg"));
    ASSERT_NE(f, nullptr);
    std::fclose(f);
    EXPECT_EQ(platform_open_text(at("dir")), nullptr);
    EXPECT_EQ(platform_open_text(at("pipe")), nullptr);
    EXPECT_EQ(platform_open_text(at("missing")), nullptr);
}

TEST_F(PlatformTest, ReadLineTakesCrLfAsOneNewlineAndSplitsLongLines)
{
    put("cfg", "one\r\ntwo\rthree\n" + std::string(130, 'x') + "\nlast");
    std::FILE* f = platform_open_text(at("cfg"));
    ASSERT_NE(f, nullptr);
    char line[125];
    std::vector<std::string> lines;
    while (platform_read_line(line, sizeof line, f))
        lines.emplace_back(line);
    std::fclose(f);
    EXPECT_EQ(lines, (std::vector<std::string>{"one\n", "two\rthree\n", std::string(124, 'x'), "xxxxxx\n", "last"}));
}

TEST(ExitStatusTest, MapsExitCodesAndSignals)
{
    // The wait status layout is the host's; build samples from real children.
    struct {
        char const* command;
        int status;
    } const cases[] = {{"exit 0", 0}, {"exit 2", 2}, {"exit 255", 255}, {"kill -9 $$", 137}, {"kill -2 $$", 130}};
    for (auto const& c : cases) {
        pid_t const pid = ::fork();
        ASSERT_GE(pid, 0);
        if (pid == 0) {
            ::execl("/bin/sh", "sh", "-c", c.command, static_cast<char*>(nullptr));
            ::_exit(126);
        }
        int wait_status = 0;
        ASSERT_EQ(::waitpid(pid, &wait_status, 0), pid);
        EXPECT_EQ(platform_exit_status(wait_status), c.status) << c.command;
    }
}

} // namespace
