// Runs nobody watches: testers that never end, interrupts, a screen that
// goes away, and what a cron job or a script hands the process at start.
#include "cli_support.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <dirent.h>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

namespace {

namespace fs = std::filesystem;
using std::chrono::seconds;

// The summary of a run over Zip files with removal on.
std::string summary(int files, int good, int bad, int deleted)
{
    return "\nZip  Files: " + pad(files) + "    \n" + totals(files, good, bad, deleted);
}

std::string const log_interrupted = "\n*** Run Interrupted ***\n\n";

// How a process is started: what it inherits beyond the arguments.
struct launch_options {
    std::string program; // empty: quillex
    std::vector<std::string> args; // after argument zero
    bool close_stdin = false;
    bool close_stdout = false;
    std::string stdout_file; // opened on standard output instead of a pipe
    std::vector<int> ignored; // signals ignored at the start
    std::vector<int> defaulted; // signals at their default at the start
    std::vector<int> blocked; // signals blocked at the start
    std::string terminal; // a terminal to start in a session of its own, on standard input
};

// A started process and the read ends of its output pipes.
struct child {
    pid_t pid = -1;
    int out = -1;
    int err = -1;
};

// The text of a file under /proc, or "" when the process is gone, also
// while it is read.
std::string proc_text(std::string const& file)
{
    std::string text;
    int const fd = ::open(file.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return text;
    char buffer[4096];
    ssize_t n;
    while ((n = ::read(fd, buffer, sizeof buffer)) > 0)
        text.append(buffer, static_cast<std::size_t>(n));
    ::close(fd);
    return n < 0 ? std::string() : text;
}

// True while pid exists and is not a zombie.
bool alive(pid_t pid)
{
    std::string const text = proc_text("/proc/" + std::to_string(pid) + "/stat");
    std::size_t const close = text.rfind(')');
    if (close == std::string::npos || close + 2 >= text.size())
        return false;
    return text[close + 2] != 'Z';
}

// The living processes of session sid.
std::vector<pid_t> session_members(pid_t sid)
{
    std::vector<pid_t> found;
    DIR* d = ::opendir("/proc");
    if (d == nullptr)
        return found;
    while (dirent const* e = ::readdir(d)) {
        char* end = nullptr;
        long const pid = std::strtol(e->d_name, &end, 10);
        if (end == e->d_name || *end != '\0')
            continue;
        std::string const text = proc_text(std::string("/proc/") + e->d_name + "/stat");
        std::size_t const close = text.rfind(')');
        if (close == std::string::npos)
            continue;
        std::istringstream fields(text.substr(close + 2));
        std::string state;
        long ppid = 0, pgrp = 0, session = 0;
        fields >> state >> ppid >> pgrp >> session;
        if (session == sid && state != "Z")
            found.push_back(static_cast<pid_t>(pid));
    }
    ::closedir(d);
    return found;
}

// True while the child pid has not ended; it is not reaped here.
bool running(pid_t pid)
{
    siginfo_t info {};
    return ::waitid(P_PID, static_cast<id_t>(pid), &info, WEXITED | WNOHANG | WNOWAIT) == 0
        && info.si_pid == 0;
}

class UnattendedTest : public cli_test {
protected:
    void TearDown() override
    {
        // Whatever a failed case left running goes now, by its recorded ids.
        std::vector<pid_t> const pids = recorded_pids();
        for (std::size_t i = 0; i < pids.size(); ++i) {
            if (i % 2 == 0) {
                for (pid_t const member : session_members(pids[i]))
                    ::kill(member, SIGKILL);
            }
            if (alive(pids[i]))
                ::kill(pids[i], SIGKILL);
        }
        cli_test::TearDown();
    }

    std::string pids_file() const
    {
        return root + "/pids";
    }

    // The ids the fake testers wrote, each tester's own and its child's.
    std::vector<pid_t> recorded_pids() const
    {
        std::vector<pid_t> pids;
        std::ifstream in(pids_file());
        long pid = 0;
        while (in >> pid)
            pids.push_back(static_cast<pid_t>(pid));
        return pids;
    }

    int lines_of(std::string const& file) const
    {
        if (!exists(file))
            return 0;
        std::string const text = read_file(file);
        return static_cast<int>(std::count(text.begin(), text.end(), '\n'));
    }

    // Every tester recorded, and everything in its session, has ended.
    void expect_no_tester_left()
    {
        std::vector<pid_t> const pids = recorded_pids();
        EXPECT_FALSE(pids.empty());
        for (std::size_t i = 0; i < pids.size(); i += 2) {
            pid_t const tester = pids[i];
            SCOPED_TRACE("tester " + std::to_string(tester));
            // A process killed a moment ago may take a moment to go.
            EXPECT_TRUE(wait_until([&] { return session_members(tester).empty(); }, seconds(5)));
            EXPECT_FALSE(alive(tester));
            if (i + 1 < pids.size()) {
                EXPECT_FALSE(alive(pids[i + 1]));
            }
        }
    }

    // A tester that answers by the first word of the file: "good" 0,
    // "quick" 1, anything else runs forever after writing its pid and its
    // child's pid. hang is the body that does that.
    void put_word_tester(std::string const& hang)
    {
        put_tester("word",
            "read word < \"$1\"\n"
            "[ \"$word\" = good ] && exit 0\n"
            "[ \"$word\" = quick ] && exit 1\n"
                + hang);
        put_file("quillex.cfg", "TESTCOMMAND word\n");
    }

    std::string forever() const
    {
        return "sleep 30 &\necho $$ $! >> '" + pids_file() + "'\nwait\n";
    }

    child launch(launch_options const& o)
    {
        std::string const program = o.program.empty() ? quillex_bin() : o.program;
        std::vector<std::string> argv_text = { o.program.empty() ? "quillex" : program };
        argv_text.insert(argv_text.end(), o.args.begin(), o.args.end());
        std::vector<std::string> env_text
            = environment({ { "PATH", bin + ":" + program_dir("unzip") + ":/usr/bin:/bin" },
                { "Q", quillex_bin() }, { "R", root } });
        std::vector<char*> argv = c_strings(argv_text);
        std::vector<char*> envp = c_strings(env_text);

        int out[2], err[2];
        EXPECT_EQ(::pipe2(out, O_CLOEXEC), 0);
        EXPECT_EQ(::pipe2(err, O_CLOEXEC), 0);
        child c;
        c.pid = ::fork();
        if (c.pid == 0) {
            // Only calls that are safe after fork from here on.
            struct sigaction action { };
            sigemptyset(&action.sa_mask);
            action.sa_handler = SIG_IGN;
            for (int sig : o.ignored)
                ::sigaction(sig, &action, nullptr);
            action.sa_handler = SIG_DFL;
            for (int sig : o.defaulted)
                ::sigaction(sig, &action, nullptr);
            sigset_t mask;
            sigemptyset(&mask);
            for (int sig : o.blocked)
                sigaddset(&mask, sig);
            ::sigprocmask(SIG_SETMASK, &mask, nullptr);
            if (!o.terminal.empty()) {
                ::setsid();
                int const tty = ::open(o.terminal.c_str(), O_RDWR);
                if (tty < 0 || ::ioctl(tty, TIOCSCTTY, 0) != 0)
                    ::_exit(125);
                ::dup2(tty, 0);
                if (tty != 0)
                    ::close(tty);
            } else {
                int const null_fd = ::open("/dev/null", O_RDONLY);
                ::dup2(null_fd, 0);
                if (null_fd != 0)
                    ::close(null_fd);
            }
            if (!o.stdout_file.empty()) {
                int const fd = ::open(o.stdout_file.c_str(), O_WRONLY);
                ::dup2(fd, 1);
                if (fd != 1)
                    ::close(fd);
            } else {
                ::dup2(out[1], 1);
            }
            ::dup2(err[1], 2);
            if (o.close_stdin)
                ::close(0);
            if (o.close_stdout)
                ::close(1);
            if (::chdir(work.c_str()) != 0)
                ::_exit(125);
            ::execve(program.c_str(), argv.data(), envp.data());
            ::_exit(127);
        }
        EXPECT_GT(c.pid, 0) << std::strerror(errno);
        ::close(out[1]);
        ::close(err[1]);
        c.out = out[0];
        c.err = err[0];
        return c;
    }

    // Reads the child's output to its end and waits for it. A child that
    // outlives the deadline is killed with its process group: a failure.
    run_result finish(child& c, seconds limit = seconds(30))
    {
        return collect(c.pid, c.out, c.err, limit);
    }

    run_result run_with(launch_options const& o, seconds limit = seconds(30))
    {
        child c = launch(o);
        return finish(c, limit);
    }
};

TEST_F(UnattendedTest, TesterPastTheTimeLimitIsStoppedWithAllItStartedAndKept)
{
    struct limit_case {
        char const* name;
        char const* hang; // how the tester and its child meet SIGTERM
        std::vector<std::string> args;
        int status;
    };
    limit_case const cases[] = {
        { "BothEndOnTerm", "", { "-D", "-T", "1" }, 0 },
        // Ignoring SIGTERM buys two seconds, then SIGKILL.
        { "BothIgnoreTerm", "trap '' TERM\n", { "-D", "-T", "1" }, 0 },
        // The tester ends on SIGTERM, its child would live on.
        { "ChildOutlivesTester", "child", { "-D", "-T", "1" }, 0 },
        { "BadExitCountsTheTimeout", "", { "-D", "-T", "1", "-x" }, 2 },
        { "FourAtOnce", "", { "-D", "-T", "1", "-j", "4" }, 0 },
        { "FourAtOnceChildOutlivesTester", "child", { "-D", "-T", "1", "-j", "4" }, 0 },
    };
    for (limit_case const& c : cases) {
        SCOPED_TRACE(c.name);
        fresh();
        std::string const hang = std::string(c.hang) == "child"
            ? "(trap '' TERM; exec sleep 30) &\necho $$ $! >> '" + pids_file() + "'\nwait\n"
            : c.hang + forever();
        put_word_tester(hang);
        put_file("slow.zip", "hang\n");
        put_file("quick.zip", "good\n");
        std::string const screen = in_listing_order({
            { "slow.zip", "Testing 'slow.zip'....Timed Out.  Limit: 1 s\n" },
            { "quick.zip", "Testing 'quick.zip'....Good File.\n" },
        });
        std::string const log = in_listing_order({
            { "slow.zip", "Testing 'slow.zip'....Timed Out.  Limit: 1 s\n" },
            { "quick.zip", "Testing 'quick.zip'" },
        });
        run_result const r = run(c.args);
        EXPECT_EQ(r.out, std::string(banner) + screen + summary(2, 1, 1, 0));
        EXPECT_EQ(r.err, "");
        EXPECT_EQ(r.status, c.status);
        EXPECT_EQ(read_file("quillex.log"), log_begin + log + summary(2, 1, 1, 0) + log_end);
        EXPECT_EQ(
            snapshot(), (std::set<std::string> { "quick.zip", "quillex.cfg", "quillex.log", "slow.zip" }));
        expect_no_tester_left();
    }
}

TEST_F(UnattendedTest, InterruptStopsTheTestersRemovesNothingMoreAndSaysSo)
{
    struct interrupt_case {
        char const* name;
        int sig;
        int jobs;
        bool twice; // a second signal while the testers are being stopped
        // The configuration also has a type with a built-in tester (no file
        // here is of it): the run then takes its signals on a thread of their own.
        bool builtin_beside = false;
    };
    interrupt_case const cases[] = {
        { "IntOneAtATime", SIGINT, 1, false },
        { "TermOneAtATime", SIGTERM, 1, false },
        { "HupOneAtATime", SIGHUP, 1, false },
        { "IntFourAtOnce", SIGINT, 4, false },
        { "TermFourAtOnce", SIGTERM, 4, false },
        { "HupFourAtOnce", SIGHUP, 4, false },
        { "SecondIntOneAtATime", SIGINT, 1, true },
        { "SecondTermFourAtOnce", SIGTERM, 4, true },
        { "IntOneAtATimeBesideABuiltIn", SIGINT, 1, false, true },
        { "HupFourAtOnceBesideABuiltIn", SIGHUP, 4, false, true },
        { "SecondTermFourAtOnceBesideABuiltIn", SIGTERM, 4, true, true },
    };
    for (interrupt_case const& c : cases) {
        SCOPED_TRACE(c.name);
        fresh();
        // With twice, the testers outlive SIGTERM and note that it came.
        put_word_tester(c.twice
                ? "trap 'touch \"$R/term.$$\"' TERM\n" + forever() + "while :; do sleep 0.05; done\n"
                : forever());
        if (c.builtin_beside)
            put_file(
                "quillex.cfg", "TESTCOMMAND word\nARCHIVER\nNAME Gzip\nEXTENSION .GZ\nTESTCOMMAND @gzip\n");
        std::vector<std::string> const names = { "q1.zip", "h1.zip", "q2.zip", "h2.zip" };
        for (std::string const& name : names)
            put_file(name, name[0] == 'q' ? "quick\n" : "hang\n");
        // What is written before the signal: the verdicts before the first
        // tester that never ends; one at a time also shows its Testing text.
        std::string before_screen;
        std::string before_log;
        std::string stuck;
        int removed = 0;
        std::set<std::string> left = { "quillex.cfg", "quillex.log" };
        for (std::string const& name : listing()) {
            if (std::find(names.begin(), names.end(), name) == names.end())
                continue;
            if (name[0] == 'q' && stuck.empty()) {
                before_screen += "Testing '" + name + "'....Bad File.  Status: 1\n*** Deleting Bad File: '"
                    + name + "' Status: 1\n";
                before_log += "Testing '" + name + "'....Bad File.  Status: 1\n*** Deleting Bad File: '"
                    + name + "'  Status: 1\n";
                ++removed;
            } else {
                if (name[0] == 'h' && stuck.empty())
                    stuck = name;
                left.insert(name);
            }
        }
        launch_options o;
        o.args = { "-D" };
        if (c.jobs > 1)
            o.args.insert(o.args.end(), { "-j", std::to_string(c.jobs) });
        child q = launch(o);
        // Ready: the testers that never end are running, the verdicts before them written.
        int const hanging = c.jobs == 1 ? 1 : 2;
        bool const ready = wait_until([&] {
            return !running(q.pid)
                || (lines_of(pids_file()) >= hanging
                    && read_file("quillex.log").find(before_log) != std::string::npos);
        });
        EXPECT_TRUE(ready && running(q.pid)) << "quillex ended before the signal";
        EXPECT_EQ(::kill(q.pid, c.sig), 0);
        if (c.twice) {
            EXPECT_TRUE(wait_until([&] {
                if (!running(q.pid))
                    return true;
                for (pid_t const pid : recorded_pids()) {
                    if (exists(root + "/term." + std::to_string(pid)))
                        return true;
                }
                return false;
            }));
            EXPECT_EQ(::kill(q.pid, c.sig), 0);
        }
        run_result const r = finish(q);

        std::string const interrupted = c.jobs == 1 ? "Testing '" + stuck + "'....Interrupted.\n" : "";
        int const shown = removed + (c.jobs == 1 ? 1 : 0);
        std::string const totals = shown > 0 ? summary(shown, 0, removed, removed) : "";
        EXPECT_EQ(r.out, std::string(banner) + before_screen + interrupted + totals);
        EXPECT_EQ(r.err, "quillex: Interrupted.\n");
        EXPECT_EQ(r.status, 128 + c.sig);
        EXPECT_EQ(read_file("quillex.log"),
            log_begin + before_log + interrupted + (shown > 0 ? totals.substr(0, totals.size() - 1) : "")
                + log_interrupted);
        EXPECT_EQ(snapshot(), left);
        expect_no_tester_left();
    }
}

TEST_F(UnattendedTest, ScreenThatStopsReadingEndsTheRunBeforeAnyUnannouncedRemoval)
{
    // The reader takes ten bytes and goes; only then do the testers that
    // wait for it answer "damaged". One at a time, the first verdict can no
    // longer be written; four at once, the first listed answers at once and
    // its removal is announced before the reader goes.
    struct pipe_case {
        char const* name;
        bool ignored; // SIGPIPE ignored by whoever starts the run
        int jobs;
    };
    pipe_case const cases[] = {
        { "DefaultOneAtATime", false, 1 },
        { "IgnoredOneAtATime", true, 1 },
        { "DefaultFourAtOnce", false, 4 },
        { "IgnoredFourAtOnce", true, 4 },
    };
    for (pipe_case const& c : cases) {
        SCOPED_TRACE(c.name);
        fresh();
        put_tester("late",
            "read word < \"$1\"\n"
            "i=0\n"
            "while [ \"$word\" != quick ] && [ ! -e \"$R/gone\" ] && [ $i -lt 2000 ]; do\n"
            "  sleep 0.01; i=$((i + 1))\n"
            "done\n"
            "exit 1\n");
        put_file("quillex.cfg", "TESTCOMMAND late\n");
        for (std::string const name : { "a.zip", "b.zip", "c.zip" })
            put_file(name, "slow\n");
        std::string const first = listing()[0] == "quillex.cfg" ? listing()[1] : listing()[0];
        std::set<std::string> left = { "a.zip", "b.zip", "c.zip", "quillex.cfg", "quillex.log" };
        std::string log = log_begin + "Testing '" + first + "'";
        if (c.jobs > 1) {
            put_file(first, "quick\n");
            left.erase(first);
            log += "....Bad File.  Status: 1\n*** Deleting Bad File: '" + first + "'  Status: 1\n";
        }
        launch_options o;
        o.program = "/bin/sh";
        o.args = { "-c",
            std::string("{ \"$Q\" -D") + (c.jobs > 1 ? " -j " + std::to_string(c.jobs) : "")
                + "; echo $? > \"$R/status\"; } | { head -c 10; exec <&-; touch \"$R/gone\"; }" };
        (c.ignored ? o.ignored : o.defaulted).push_back(SIGPIPE);
        run_result const r = run_with(o);
        EXPECT_EQ(r.out, "\nQuillex V");
        EXPECT_EQ(r.err, "quillex: standard output: Broken pipe\n");
        EXPECT_EQ(read_file(root + "/status"), "1\n");
        EXPECT_EQ(read_file("quillex.log"), log);
        EXPECT_EQ(snapshot(), left);
    }
}

TEST_F(UnattendedTest, EveryRemovalUnderAShortReaderWasAnnouncedFirst)
{
    // Damaged archives and the real unzip, the reader gone after ten bytes
    // whenever that happens: a file is gone exactly when the log, written
    // after the screen, holds its Deleting line whole.
    struct reader_case {
        bool ignored; // SIGPIPE ignored by whoever starts the run
        int jobs;
    };
    for (reader_case const c : { reader_case { false, 1 }, reader_case { true, 1 }, reader_case { false, 4 },
             reader_case { true, 4 } }) {
        bool const ignored = c.ignored;
        SCOPED_TRACE(
            std::string(ignored ? "SIGPIPE ignored" : "SIGPIPE default") + ", -j " + std::to_string(c.jobs));
        fresh();
        std::set<std::string> names;
        for (int i = 0; i < 200; ++i) {
            std::string const name = "bad" + std::to_string(i) + ".zip";
            put_bad_zip(name);
            names.insert(name);
        }
        launch_options o;
        o.program = "/bin/sh";
        o.args = { "-c",
            std::string("{ \"$Q\" -D") + (c.jobs > 1 ? " -j " + std::to_string(c.jobs) : "")
                + "; echo $? > \"$R/status\"; } | head -c 10" };
        (ignored ? o.ignored : o.defaulted).push_back(SIGPIPE);
        run_result const r = run_with(o);
        EXPECT_EQ(r.out, std::string(no_config).substr(0, 10));
        std::string const status = read_file(root + "/status");
        std::string const log = read_file("quillex.log");
        std::set<std::string> announced;
        for (std::string const& name : names) {
            if (log.find("*** Deleting Bad File: '" + name + "'  Status: 9\n") != std::string::npos)
                announced.insert(name);
        }
        std::set<std::string> gone;
        for (std::string const& name : names) {
            if (!exists(name))
                gone.insert(name);
        }
        EXPECT_EQ(gone, announced);
        // The reader is normally gone long before the last of 200 tests.
        if (status == "1\n") {
            EXPECT_EQ(r.err, "quillex: standard output: Broken pipe\n");
            EXPECT_LT(gone.size(), names.size());
        } else {
            EXPECT_EQ(status, "0\n");
            EXPECT_EQ(r.err, "");
            EXPECT_EQ(gone, names);
        }
    }
}

TEST_F(UnattendedTest, FullScreenEndsTheRunWithItsErrorAndRemovesNothing)
{
    for (int const jobs : { 1, 4 }) {
        SCOPED_TRACE(jobs);
        fresh();
        put_bad_zip("a.zip");
        put_bad_zip("b.zip");
        put_good_zip("c.zip");
        launch_options o;
        o.args = { "-D" };
        if (jobs > 1)
            o.args.insert(o.args.end(), { "-j", std::to_string(jobs) });
        o.stdout_file = "/dev/full";
        run_result const r = run_with(o);
        EXPECT_EQ(r.out, "");
        EXPECT_EQ(r.err, "quillex: standard output: No space left on device\n");
        EXPECT_EQ(r.status, 1);
        EXPECT_EQ(read_file("quillex.log"), log_begin);
        EXPECT_EQ(snapshot(), (std::set<std::string> { "a.zip", "b.zip", "c.zip", "quillex.log" }));
    }
}

// A file system of a few pages, mounted for one test and gone with it.
struct small_mount {
    std::string dir;
    bool mounted = false;
    explicit small_mount(std::string at)
        : dir(std::move(at))
    {
        ::mkdir(dir.c_str(), 0700);
        std::string const command = "mount -t tmpfs -o size=16k tmpfs '" + dir + "' 2>/dev/null";
        mounted = std::system(command.c_str()) == 0;
    }
    ~small_mount()
    {
        if (mounted)
            (void)std::system(("umount -l '" + dir + "'").c_str());
    }
};

TEST_F(UnattendedTest, FullLogEndsTheRunBeforeAnyRemovalItCannotRecord)
{
    SKIP_WITHOUT_TOOLS("unzip");
    for (int const jobs : { 1, 4 }) {
        SCOPED_TRACE(jobs);
        fresh();
        small_mount disk(root + "/small");
        if (!disk.mounted)
            GTEST_SKIP() << "cannot mount a tmpfs here";
        // Three of its four pages are taken: the log gets one, 4096 bytes.
        std::string const filler = disk.dir + "/filler";
        std::ofstream(filler, std::ios::binary) << std::string(3 * 4096, 'x');
        std::map<std::string, std::string> screen;
        std::map<std::string, std::string> logged;
        std::set<std::string> names;
        for (int i = 0; i < 120; ++i) {
            char name[16];
            std::snprintf(name, sizeof name, "bad%03d.zip", i);
            put_bad_zip(name);
            names.insert(name);
            std::string const n = name;
            screen[n] = "Testing '" + n + "'....Bad File.  Status: 9\n*** Deleting Bad File: '" + n
                + "' Status: 9\n";
            logged[n] = "Testing '" + n + "'....Bad File.  Status: 9\n*** Deleting Bad File: '" + n
                + "'  Status: 9\n";
        }
        // In listing order before the run, which removes some of them.
        std::string const full_log = log_begin + in_listing_order(logged);
        std::string const full_screen = std::string(no_config) + banner + in_listing_order(screen);
        launch_options o;
        o.args = { "-D", "-f", "../small/quillex.log" };
        if (jobs > 1)
            o.args.insert(o.args.end(), { "-j", std::to_string(jobs) });
        run_result const r = run_with(o);
        EXPECT_EQ(r.err, "quillex: log file: No space left on device\n");
        EXPECT_EQ(r.status, 1);
        // The log holds what fitted, and the screen what was written before the failure.
        std::ifstream in(disk.dir + "/quillex.log", std::ios::binary);
        std::string const log((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        EXPECT_EQ(log, full_log.substr(0, 4096));
        EXPECT_EQ(r.out, full_screen.substr(0, r.out.size()));
        // Only the files whose Deleting line the log holds whole are gone.
        std::set<std::string> kept;
        for (std::string const& n : names) {
            bool const recorded
                = log.find("*** Deleting Bad File: '" + n + "'  Status: 9\n") != std::string::npos;
            EXPECT_EQ(exists(n), !recorded) << n;
            if (!recorded)
                kept.insert(n);
        }
        EXPECT_FALSE(kept.empty());
        EXPECT_LT(kept.size(), names.size());
    }
}

TEST_F(UnattendedTest, ClosedStreamsAndIgnoredChildSignalDoNotChangeVerdicts)
{
    SKIP_WITHOUT_TOOLS("unzip");
    struct start_case {
        char const* name;
        bool close_stdin;
        bool close_stdout;
        bool ignore_chld;
        int jobs;
    };
    start_case const cases[] = {
        { "StdinClosed", true, false, false, 1 },
        { "StdoutClosed", false, true, false, 1 },
        { "ChildSignalIgnored", false, false, true, 1 },
        { "ChildSignalIgnoredFourAtOnce", false, false, true, 4 },
        { "AllThree", true, true, true, 1 },
    };
    for (start_case const& c : cases) {
        SCOPED_TRACE(c.name);
        fresh();
        put_good_zip("good.zip");
        put_bad_zip("bad.zip");
        std::string const lines = in_listing_order({
            { "good.zip", "Testing 'good.zip'....Good File.\n" },
            { "bad.zip",
                "Testing 'bad.zip'....Bad File.  Status: 9\n*** Deleting Bad File: 'bad.zip' Status: 9\n" },
        });
        std::string const log_lines = in_listing_order({
            { "good.zip", "Testing 'good.zip'....Good File.\n" },
            { "bad.zip",
                "Testing 'bad.zip'....Bad File.  Status: 9\n*** Deleting Bad File: 'bad.zip'  Status: 9\n" },
        });
        launch_options o;
        o.args = { "-D", "-l", "2" };
        if (c.jobs > 1)
            o.args.insert(o.args.end(), { "-j", std::to_string(c.jobs) });
        o.close_stdin = c.close_stdin;
        o.close_stdout = c.close_stdout;
        if (c.ignore_chld)
            o.ignored.push_back(SIGCHLD);
        run_result const r = run_with(o);
        EXPECT_EQ(r.out, c.close_stdout ? "" : no_config + std::string(banner) + lines + summary(2, 1, 1, 1));
        EXPECT_EQ(r.err, "");
        EXPECT_EQ(r.status, 0);
        EXPECT_EQ(read_file("quillex.log"), log_begin + log_lines + summary(2, 1, 1, 1) + log_end);
        EXPECT_EQ(snapshot(), (std::set<std::string> { "good.zip", "quillex.log" }));
    }
}

TEST_F(UnattendedTest, TesterStartsInTheStartingDirectoryWithAFreshProcessState)
{
    // Whatever quillex inherited (ignored and blocked signals) and whichever
    // directory it lists, the tester runs in the directory quillex was
    // started in, in a session of its own without a terminal, with no signal
    // ignored or blocked and the null device on standard input.
    // The masks are read first, with the shell's own commands only: a shell
    // blocks every signal for a moment around each command it starts.
    put_tester("probe",
        "while read -r key value; do\n"
        "  case $key in SigBlk:|SigIgn:) echo \"$key $value\";; esac\n"
        "done < /proc/$$/status > \"$R/masks\"\n"
        "read -r stat < /proc/$$/stat\n"
        "set -- ${stat##*) }\n"
        "{ pwd; [ \"$4\" = $$ ] && echo own session || echo shared session\n"
        "  echo \"terminal $5\"; cat \"$R/masks\"; readlink /proc/$$/fd/0; } > \"$R/seen\"\nexit 0\n");
    for (int const jobs : { 1, 4 }) {
        SCOPED_TRACE(jobs);
        ::unlink((root + "/seen").c_str());
        put_file("quillex.cfg", "TESTCOMMAND probe\n");
        put_dir("coll");
        put_file("coll/x.zip", "x\n");
        launch_options o;
        o.args = { "-t", "coll", "-l", "0" };
        if (jobs > 1)
            o.args.insert(o.args.end(), { "-j", std::to_string(jobs) });
        o.ignored = { SIGINT, SIGQUIT, SIGUSR1 };
        o.blocked = { SIGTERM, SIGUSR2 };
        run_result const r = run_with(o);
        EXPECT_EQ(r.out,
            std::string(banner)
                + "Testing 'x.zip'....Good File.\n\nZip  Files: 1      \n"
                  "Total Files: 1     Total Good: 1      Total Bad: 0  \n");
        EXPECT_EQ(r.status, 0);
        // The C library's posix_spawn leaves its own two internal signals (32
        // and 33) ignored in every child it starts; they are no user's signals.
        std::string seen = read_file(root + "/seen");
        std::size_t const at = seen.find("SigIgn: ");
        ASSERT_NE(at, std::string::npos) << seen;
        unsigned long long const ignored
            = std::stoull(seen.substr(at + 8, 16), nullptr, 16) & ~0x180000000ull;
        char shown[17];
        std::snprintf(shown, sizeof shown, "%016llx", ignored);
        seen.replace(at + 8, 16, shown);
        EXPECT_EQ(seen,
            fs::canonical(work).string()
                + "\nown session\nterminal 0\nSigBlk: 0000000000000000\nSigIgn: "
                  "0000000000000000\n/dev/null\n");
    }
}

TEST_F(UnattendedTest, PasswordPromptCannotStopARunStartedOnATerminal)
{
    SKIP_WITHOUT_TOOLS("unzip", "zip");
    // unzip asks for the password of an encrypted zip on the controlling
    // terminal and waits; a tester without one answers with a status.
    std::string const zip_dir = program_dir("zip");
    put_file("secret.txt", "a member that needs a password\n");
    launch_options make;
    make.program = zip_dir + "/zip";
    make.args = { "-q", "-P", "secret", "locked.zip", "secret.txt" };
    ASSERT_EQ(run_with(make).status, 0);
    ASSERT_EQ(::unlink(path("secret.txt").c_str()), 0);

    int const master = ::posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
    ASSERT_GE(master, 0) << std::strerror(errno);
    ASSERT_EQ(::grantpt(master), 0);
    ASSERT_EQ(::unlockpt(master), 0);
    char const* slave = ::ptsname(master);
    ASSERT_NE(slave, nullptr);
    launch_options o;
    o.args = { "-D", "-l", "2" };
    o.terminal = slave;
    run_result const r = run_with(o, seconds(20));
    ::close(master);
    std::string const lines = "Testing 'locked.zip'....Bad File.  Status: 5\n";
    EXPECT_EQ(r.out,
        no_config + std::string(banner) + lines + "*** Keeping Bad File: 'locked.zip' Status: 5\n"
            + summary(1, 0, 1, 0));
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(read_file("quillex.log"),
        log_begin + lines + "*** Keeping Bad File: 'locked.zip'  Status: 5\n" + summary(1, 0, 1, 0)
            + log_end);
    EXPECT_EQ(snapshot(), (std::set<std::string> { "locked.zip", "quillex.log" }));
}

} // namespace
