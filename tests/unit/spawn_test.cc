/*
 * Starts real child processes to check how a tester command is run, waited for and reduced to one
 * status number. Most tests go through run_tester, which spawns and then blocks until that child
 * ends; the descendant test polls with a deadline instead, and the exit status test forks its own
 * children. Small scripts written to the scratch directory play the tester and record or check
 * their arguments. COMSPEC and the subreaper setting belong to the whole process, so they act on
 * whatever is spawned while they are set.
 */
#include "run/spawn.h"

#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "check/commands.h"
#include "run/platform.h"

#include "scratch_dir.h"

namespace {

namespace fs = std::filesystem;

// Starts the tester command on path and waits for it, as one test at a time does.
int run_tester(char const* command, std::string const& path)
{
    // Without a positive pid there is no child to wait for, so status itself is the result. It
    // starts at -1, which comes back if spawn_tester leaves it alone.
    int status = -1;
    int short_of = 0;
    int const pid = spawn_tester(command, path, -1, status, short_of);
    return pid > 0 ? spawn_wait_for(pid) : status;
}

class SpawnTest : public ScratchDirTest {
protected:
    void SetUp() override
    {
        // Comes before the base set-up, so that it still sees the original current directory
        // should that set-up change it.
        platform_hold_start_dir();
        ScratchDirTest::SetUp();
    }
};

TEST_F(SpawnTest, RunReturnsTheTestersStatus)
{
    // Death by a signal is reported as 128 plus its number, so kill -9 gives 137. The single
    // quotes leave $$ to the inner sh, which therefore kills itself and not the shell around it.
    // With exec the inner sh takes the outer one's place, and the signal ends the very process
    // being waited for.
    struct {
        char const* command;
        int status;
    } const cases[] = {
        { "true", 0 },
        { "false", 1 },
        { "sh -c 'exit 81'", 81 },
        { "no-such-tester-anywhere", 127 },
        { "sh -c 'kill -9 $$'", 128 + 9 },
        { "exec sh -c 'kill -15 $$'", 128 + 15 },
    };
    for (auto const& c : cases)
        EXPECT_EQ(run_tester(c.command, at("a.zip")), c.status) << c.command;
}

TEST_F(SpawnTest, RunGivesMinusOneWhenNoInterpreterStarts)
{
    ::setenv("COMSPEC", at("no-such-shell").c_str(), 1);
    // No child can exit with -1, so a failed start stays distinct from a tester that was not
    // found, which gives 127.
    EXPECT_EQ(run_tester("true", at("a.zip")), -1);
}

TEST_F(SpawnTest, ComspecNamedLikeADosShellGetsSlashC)
{
    put("cmd.exe", "#!/bin/sh\nprintf '%s\\n' \"$@\" > '" + at("args.txt") + "'\n");
    ASSERT_EQ(::chmod(at("cmd.exe").c_str(), 0755), 0);
    ::setenv("COMSPEC", at("cmd.exe").c_str(), 1);
    EXPECT_EQ(run_tester("tester", at("a.zip")), 0);
    EXPECT_EQ(slurp("args.txt"), "/c\ntester '" + at("a.zip") + "' >/dev/null 2>/dev/null\n");
}

TEST_F(SpawnTest, HostilePathReachesTheTesterAsOneUnchangedArgument)
{
    // If any part of this name reached a shell unquoted, one of the touch commands could leave a
    // file behind or the recorded argument would differ.
    std::string const name = "it's $(touch pwned) `touch pwned2`; & \"x\".zip";
    EXPECT_EQ(run_tester(recording_tester().c_str(), at(name)), 0);
    EXPECT_EQ(slurp("args.txt"), at(name) + "\n");
    EXPECT_FALSE(fs::exists(at("pwned")));
    EXPECT_FALSE(fs::exists("pwned2"));
}

TEST_F(SpawnTest, DirectRunGivesTheShellsStatuses)
{
    put("plain", "exit 3\n"); // no interpreter line: only a shell can run it
    put("noexec", "#!/bin/sh\nexit 0\n");
    // Status 5 needs -t first and the exact path second; anything else ends in 9. So 5 proves that
    // both arrived as separate arguments in that order.
    put("tester", "#!/bin/sh\n[ \"$1\" = -t ] && [ \"$2\" = '" + at("a.zip") + "' ] && exit 5\nexit 9\n");
    ASSERT_EQ(::chmod(at("plain").c_str(), 0755), 0);
    // Present but not executable must give 126, apart from the 127 of a missing file.
    ASSERT_EQ(::chmod(at("noexec").c_str(), 0644), 0);
    ASSERT_EQ(::chmod(at("tester").c_str(), 0755), 0);
    struct {
        std::string command;
        int status;
    } const cases[] = {
        { at("tester") + " -t", 5 },
        { at("plain"), 3 },
        { at("noexec"), 126 },
        { at("missing"), 127 },
        { "no-such-tester-anywhere -t", 127 },
    };
    for (auto const& c : cases) {
        EXPECT_EQ(run_tester(c.command.c_str(), at("a.zip")), c.status) << c.command;
    }
}

TEST_F(SpawnTest, DescendantLeftToTheRunIsReapedButIsNoTestersEnd)
{
    // The tester ends with 3; its child, left to this process, ends with 7
    // once the tester's end has been seen.
    // This process is the subreaper of its descendants, as the program makes itself.
    ASSERT_EQ(::prctl(PR_SET_CHILD_SUBREAPER, 1, 0, 0, 0), 0);
    // The background loop spins until the file go exists, so it is sure to outlive the tester and
    // pass to this process, its nearest subreaper.
    put("tester", "#!/bin/sh\n(until [ -e '" + at("go") + "' ]; do :; done; exit 7) &\nexit 3\n");
    ASSERT_EQ(::chmod(at("tester").c_str(), 0755), 0);
    int status = -1;
    int short_of = 0;
    int const pid = spawn_tester(at("tester").c_str(), at("a.zip"), -1, status, short_of);
    ASSERT_GT(pid, 0);
    std::vector<spawn_ended> ended;
    auto const give_up = spawn_clock::now() + std::chrono::seconds(20);
    // Waits in slices of 100 ms so that the loops can recheck their conditions. Both loops pass
    // the same vector, and the final size check relies on earlier entries staying in it.
    auto const wait_a_while = [&] {
        spawn_clock::time_point const deadline = spawn_clock::now() + std::chrono::milliseconds(100);
        spawn_wait(&deadline, ended);
    };
    while (ended.empty() && spawn_clock::now() < give_up)
        wait_a_while();
    ASSERT_EQ(ended.size(), 1u);
    EXPECT_EQ(ended[0].pid, pid);
    EXPECT_EQ(ended[0].status, 3);
    // The child goes too, reaped here, and is never reported.
    put("go", "");
    siginfo_t info {};
    // WNOWAIT only peeks, leaving an ended child for spawn_wait to reap. Failure with ECHILD is
    // the one answer that means no child is left, running or ended.
    while (!(::waitid(P_ALL, 0, &info, WEXITED | WNOHANG | WNOWAIT) != 0 && errno == ECHILD)
        && spawn_clock::now() < give_up)
        wait_a_while();
    EXPECT_EQ(ended.size(), 1u);
    // The loop above also stops when time runs out; this check tells the two endings apart.
    EXPECT_LT(spawn_clock::now(), give_up) << "the tester's child was never reaped";
    (void)::prctl(PR_SET_CHILD_SUBREAPER, 0, 0, 0, 0);
}

TEST_F(SpawnTest, CommandParseCheck)
{
    // A command must parse, and its end must leave the path an argument of its own.
    struct {
        // Form alone is judged, so an unknown program passes. A backslash is literal inside single
        // quotes, which makes '\' a complete word, whereas a final > would take the path as its
        // target.
        char const* command;
        bool sound;
    } const cases[] = {
        { "unzip -t", true },
        { "no-such-program -x", true },
        { "unzip -t \\\\", true },
        { "unzip -t '\\'", true },
        { "unzip -t 'x;'", true },
        { "unzip -t 'x", false },
        { "unzip ( -t", false },
        { "unzip -t \\", false },
        { "unzip -t \\  ", false },
        { "unzip -t >", false },
        { "unzip -t 2>", false },
        { "unzip -t <", false },
        { "unzip -t ;", false },
        { "unzip -t &", false },
        { "unzip -t |", false },
        { "unzip -t &&", false },
    };
    for (auto const& c : cases)
        EXPECT_EQ(command_parses(c.command), c.sound) << c.command;
}

TEST(ExitStatusTest, MapsExitCodesAndSignals)
{
    // The wait status layout is the host's; build samples from real children.
    struct {
        char const* command;
        int status;
    } const cases[] = { { "exit 0", 0 }, { "exit 2", 2 }, { "exit 255", 255 }, { "kill -9 $$", 137 },
        { "kill -2 $$", 130 } };
    for (auto const& c : cases) {
        pid_t const pid = ::fork();
        ASSERT_GE(pid, 0);
        // The child must not return into the test loop. _exit leaves the output buffers copied
        // from the parent unflushed, and 126 matches no expected status, so a failed exec shows
        // up.
        if (pid == 0) {
            ::execl("/bin/sh", "sh", "-c", c.command, static_cast<char*>(nullptr));
            ::_exit(126);
        }
        int wait_status = 0;
        ASSERT_EQ(::waitpid(pid, &wait_status, 0), pid);
        EXPECT_EQ(spawn_exit_status(wait_status), c.status) << c.command;
    }
}

} // namespace
