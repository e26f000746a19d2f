// Limits that keep a run safe: how many files a run may remove, records
// written before the removals they announce, the run's own files, owners
// kept across file systems, nothing a tester starts outliving its stop, a
// tester that cannot start, and links tested as one test at a time sees them.
#include "cli_support.h"

#include <fcntl.h>
#include <grp.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <set>
#include <string>
#include <vector>

namespace {

namespace fs = std::filesystem;
using std::chrono::seconds;

// The summary of a run over Zip files with removal on.
std::string summary(int files, int good, int bad, int removed, std::string const& removed_as = "Deleted")
{
    return "\nZip  Files: " + pad(files) + "    \n" + totals(files, good, bad, removed, removed_as);
}

// A file system of a few pages, mounted for one test and gone with it.
struct small_mount {
    std::string dir;
    bool mounted = false;
    small_mount(std::string at, char const* size)
        : dir(std::move(at))
    {
        ::mkdir(dir.c_str(), 0755);
        std::string const command
            = "mount -t tmpfs -o size=" + std::string(size) + " tmpfs '" + dir + "' 2>/dev/null";
        mounted = std::system(command.c_str()) == 0;
    }
    ~small_mount()
    {
        if (mounted)
            (void)std::system(("umount -l '" + dir + "'").c_str());
    }
};

// How a process is started beyond its arguments.
struct start_options {
    std::vector<std::string> wrapper; // a program and its arguments that run quillex, if any
    std::map<std::string, std::string> env; // changes to the environment that run gives
    uid_t uid = 0; // 0: as the test runs; else this user and group
    rlim_t nproc = 0; // 0: as the test runs; else the process limit
};

// A started quillex and the read ends of its output pipes.
struct started {
    pid_t pid = -1;
    int out = -1;
    int err = -1;
};

class LimitsTest : public cli_test {
protected:
    void TearDown() override
    {
        // A stray that a failed case left running goes now.
        for (pid_t const pid : strays)
            ::kill(pid, SIGKILL);
        strays.clear();
        cli_test::TearDown();
    }

    // Starts quillex in work/ without waiting for it.
    started start(std::vector<std::string> const& args, start_options const& o = {})
    {
        std::vector<std::string> argv_text = o.wrapper;
        argv_text.push_back(o.wrapper.empty() ? "quillex" : quillex_bin());
        argv_text.insert(argv_text.end(), args.begin(), args.end());
        std::vector<std::string> env_text = environment(o.env);
        std::vector<char*> argv = c_strings(argv_text);
        std::vector<char*> envp = c_strings(env_text);
        std::string const program = o.wrapper.empty() ? quillex_bin() : o.wrapper[0];
        int out[2], err[2];
        EXPECT_EQ(::pipe2(out, O_CLOEXEC), 0);
        EXPECT_EQ(::pipe2(err, O_CLOEXEC), 0);
        started s;
        s.pid = ::fork();
        if (s.pid == 0) {
            // Only calls that are safe after fork from here on.
            int const null_fd = ::open("/dev/null", O_RDONLY);
            ::dup2(null_fd, 0);
            ::dup2(out[1], 1);
            ::dup2(err[1], 2);
            if (o.nproc > 0) {
                struct rlimit const limit { o.nproc, o.nproc };
                if (::setrlimit(RLIMIT_NPROC, &limit) != 0)
                    ::_exit(125);
            }
            if (o.uid != 0 && (::setgroups(0, nullptr) != 0 || ::setgid(o.uid) != 0 || ::setuid(o.uid) != 0))
                ::_exit(125);
            if (::chdir(work.c_str()) != 0)
                ::_exit(125);
            ::execve(program.c_str(), argv.data(), envp.data());
            ::_exit(127);
        }
        EXPECT_GT(s.pid, 0) << std::strerror(errno);
        ::close(out[1]);
        ::close(err[1]);
        s.out = out[0];
        s.err = err[0];
        return s;
    }

    run_result run_as(
        std::vector<std::string> const& args, start_options const& o, seconds limit = seconds(30))
    {
        started s = start(args, o);
        return collect(s.pid, s.out, s.err, limit);
    }

    // Writes the tester "fail", which answers 1 for every file, and names it in the configuration.
    void use_failing_tester()
    {
        put_tester("fail", "exit 1\n");
        put_file("quillex.cfg", "TESTCOMMAND fail\n");
    }

    // The lines of the report file name (relative to work/), each with its line end.
    std::vector<std::string> report_lines(std::string const& name) const
    {
        std::vector<std::string> lines;
        std::string const text = read_file(name);
        for (std::size_t start = 0; start < text.size();) {
            std::size_t const end = text.find('\n', start);
            lines.push_back(
                text.substr(start, end == std::string::npos ? std::string::npos : end + 1 - start));
            start = end == std::string::npos ? text.size() : end + 1;
        }
        return lines;
    }

    std::vector<pid_t> strays; // processes the testers wrote down, killed at the end whatever happened
};

// What happens to one bad file of a run with a removal limit.
enum class fate { deleted, moved, kept, failed };

// The screen and log lines of a bad file (status 1) and its fate; limit is
// the removal limit, shown before the first file it keeps.
void lines_for(
    std::string const& name, fate f, bool first_kept, int limit, std::string& screen, std::string& log)
{
    std::string const verdict = "Testing '" + name + "'....Bad File.  Status: 1\n";
    screen += verdict;
    log += verdict;
    switch (f) {
    case fate::deleted:
        screen += "*** Deleting Bad File: '" + name + "' Status: 1\n";
        log += "*** Deleting Bad File: '" + name + "'  Status: 1\n";
        break;
    case fate::moved:
        screen += "*** Moving Bad File: '" + name + "' to 'q/" + name + "' Status: 1\n";
        log += "*** Moving Bad File: '" + name + "' to 'q/" + name + "'  Status: 1\n";
        break;
    case fate::failed:
        screen += "*** Deleting Bad File: '" + name + "' Status: 1\n*** Delete Failed: '" + name
            + "'  Permission denied\n";
        log += "*** Deleting Bad File: '" + name + "'  Status: 1\n*** Delete Failed: '" + name
            + "'  Permission denied\n";
        break;
    case fate::kept:
        if (first_kept) {
            screen += "*** Removal Limit Reached: " + std::to_string(limit) + "\n";
            log += "*** Removal Limit Reached: " + std::to_string(limit) + "\n";
        }
        screen += "*** Keeping Bad File: '" + name + "' Status: 1\n";
        log += "*** Keeping Bad File: '" + name + "'  Status: 1\n";
        break;
    }
}

TEST_F(LimitsTest, RemovalLimitKeepsEveryFileAfterTheLimitAndSaysSoOnce)
{
    struct limit_case {
        char const* name;
        std::vector<std::string> args;
        int limit; // the -M value, 0: none
        bool read_only_first; // the first file listed is read-only: its removal fails
        bool moves; // the run moves into q/
        int status;
    };
    limit_case const cases[] = {
        { "TwoOfThree", { "-D", "-M", "2" }, 2, false, false, 3 },
        { "TwoOfThreeFourAtOnce", { "-D", "-M", "2", "-j", "4" }, 2, false, false, 3 },
        { "LimitOfAllRemovesAll", { "-D", "-M", "3" }, 3, false, false, 0 },
        { "NoLimit", { "-D", "-M", "0" }, 0, false, false, 0 },
        { "FailedRemovalDoesNotCount", { "-D", "-M", "1" }, 1, true, false, 3 },
        { "MovesCount", { "-m", "q", "-M", "1" }, 1, false, true, 3 },
        { "LimitStatusOverBadExit", { "-D", "-M", "1", "-x" }, 1, false, false, 3 },
    };
    for (limit_case const& c : cases) {
        SCOPED_TRACE(c.name);
        fresh();
        use_failing_tester();
        for (char const* name : { "a.zip", "b.zip", "c.zip" })
            put_file(name, "x\n");
        if (c.moves)
            put_dir("q");
        std::vector<std::string> order;
        for (std::string const& name : listing()) {
            if (name.size() == 5 && name.substr(1) == ".zip")
                order.push_back(name);
        }
        ASSERT_EQ(order.size(), 3u);
        if (c.read_only_first)
            make_read_only(order[0]);
        std::string screen;
        std::string log;
        std::string records;
        std::set<std::string> left = { "quillex.cfg", "quillex.log", "r.jsonl" };
        if (c.moves)
            left.insert("q");
        int removed = 0;
        bool kept_one = false;
        for (std::string const& name : order) {
            fate f = c.moves ? fate::moved : fate::deleted;
            if (c.read_only_first && name == order[0])
                f = fate::failed;
            else if (c.limit > 0 && removed >= c.limit)
                f = fate::kept;
            lines_for(name, f, f == fate::kept && !kept_one, c.limit, screen, log);
            char const* action = f == fate::deleted ? "deleted"
                : f == fate::moved                  ? "moved"
                : f == fate::kept                   ? "kept"
                                                    : "delete_failed";
            records += "\"path\":\"" + top() + "/" + name
                + "\",\"type\":\"Zip\",\"status\":1,\"verdict\":\"bad\","
                  "\"action\":\""
                + action + "\"";
            if (f == fate::moved)
                left.insert("q/" + name);
            if (f == fate::deleted || f == fate::moved)
                ++removed;
            else
                left.insert(name);
            kept_one = kept_one || f == fate::kept;
        }
        std::vector<std::string> args = c.args;
        args.insert(args.end(), { "-J", "r.jsonl" });
        run_result const r = run(args);
        std::string const totals = summary(3, 0, 3, removed, c.moves ? "Moved" : "Deleted");
        EXPECT_EQ(r.out, std::string(banner) + screen + totals);
        EXPECT_EQ(r.err, "");
        EXPECT_EQ(r.status, c.status);
        EXPECT_EQ(read_file("quillex.log"), log_begin + log + totals + log_end);
        EXPECT_EQ(snapshot(), left);
        // The records in order, the time and a move's target aside.
        std::string seen;
        for (std::string const& line : report_lines("r.jsonl")) {
            std::size_t const end = line.find(",\"seconds\"");
            if (line.rfind("{\"path\"", 0) == 0 && end != std::string::npos)
                seen += line.substr(1, end - 1);
        }
        EXPECT_EQ(seen, records);
        EXPECT_NE(
            read_file("r.jsonl").find("\"removed\":" + std::to_string(removed) + ","), std::string::npos);
    }
}

TEST_F(LimitsTest, FullReportEndsTheRunAndEveryRemovalHasAWholeRecord)
{
    for (int const jobs : { 1, 4 }) {
        SCOPED_TRACE(jobs);
        fresh();
        small_mount disk(root + "/small", "16k");
        if (!disk.mounted)
            GTEST_SKIP() << "cannot mount a tmpfs here";
        // Three of its four pages are taken: the report gets one, 4096 bytes.
        std::ofstream(disk.dir + "/filler", std::ios::binary) << std::string(3 * 4096, 'x');
        use_failing_tester();
        std::set<std::string> names;
        for (int i = 0; i < 120; ++i) {
            char name[16];
            std::snprintf(name, sizeof name, "bad%03d.zip", i);
            put_file(name, "x\n");
            names.insert(name);
        }
        std::vector<std::string> args = { "-D", "-l", "0", "-J", "../small/r.jsonl" };
        if (jobs > 1)
            args.insert(args.end(), { "-j", std::to_string(jobs) });
        run_result const r = run(args);
        EXPECT_EQ(r.err, "quillex: report file: No space left on device\n");
        EXPECT_EQ(r.status, 1);
        std::ifstream in(disk.dir + "/r.jsonl", std::ios::binary);
        std::string const report((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        // Whole records only: every line a record, the last one ended.
        ASSERT_FALSE(report.empty());
        EXPECT_EQ(report.back(), '\n');
        std::set<std::string> recorded;
        for (std::size_t start = 0; start < report.size();) {
            std::size_t const end = report.find('\n', start);
            std::string const line = report.substr(start, end - start);
            start = end == std::string::npos ? report.size() : end + 1;
            EXPECT_EQ(line.rfind("{\"path\":\"" + top() + "/bad", 0), 0u) << line;
            EXPECT_EQ(line.substr(line.size() - 1), "}") << line;
            std::size_t const name_at = line.find("/bad");
            std::string const name = line.substr(name_at + 1, 10);
            EXPECT_NE(line.find("\"action\":\"deleted\""), std::string::npos) << line;
            recorded.insert(name);
        }
        // A file is gone exactly when its record is there.
        for (std::string const& n : names)
            EXPECT_EQ(exists(n), recorded.count(n) == 0) << n;
        EXPECT_FALSE(recorded.empty());
        EXPECT_LT(recorded.size(), names.size());
    }
}

TEST_F(LimitsTest, RunsOwnLogAndReportAreNeverTested)
{
    struct own_case {
        char const* name;
        std::vector<std::string> args;
        std::string own; // the run's own file named like an archive, relative to work/
        bool link_log; // own is a second name of the log
    };
    own_case const cases[] = {
        { "ReportInTheDirectory", { "-D", "-J", "r.zip" }, "r.zip", false },
        { "ReportInTheTree", { "-D", "-R", "-J", "sub/r.zip" }, "sub/r.zip", false },
        { "LogInTheDirectory", { "-D", "-f", "log.zip" }, "log.zip", false },
        { "LogInTheTree", { "-D", "-R", "-f", "sub/log.zip" }, "sub/log.zip", false },
        { "SecondNameOfTheLogInTheTree", { "-D", "-R" }, "sub/x.zip", true },
    };
    for (own_case const& c : cases) {
        SCOPED_TRACE(c.name);
        fresh();
        use_failing_tester();
        put_dir("sub");
        put_file("sub/bad.zip", "x\n");
        if (c.link_log) {
            put_file("quillex.log", "");
            ASSERT_EQ(::link(path("quillex.log").c_str(), path(c.own).c_str()), 0);
        }
        bool const tree = std::find(c.args.begin(), c.args.end(), "-R") != c.args.end();
        run_result const r = run(c.args);
        std::string const lines = tree ? at_work("Testing '@/sub/bad.zip'....Bad File.  Status: 1\n"
                                                 "*** Deleting Bad File: 'bad.zip' Status: 1\n")
                                       : "";
        EXPECT_EQ(r.out, std::string(banner) + lines + (tree ? summary(1, 0, 1, 1) : ""));
        EXPECT_EQ(r.err, "");
        EXPECT_EQ(r.status, 0);
        EXPECT_TRUE(exists(c.own));
        EXPECT_EQ(exists("sub/bad.zip"), !tree);
    }
}

TEST_F(LimitsTest, ReportOrQuarantineThatWouldHarmTheRunIsRefused)
{
    struct refusal_case {
        char const* name;
        std::vector<std::string> args;
        std::string err;
        int status;
        bool needs_root = false;
    };
    refusal_case const cases[] = {
        { "ReportIsTheLog", { "-D", "-J", "quillex.log" },
            "quillex: Report 'quillex.log': it is the log file.\n", 1 },
        { "ReportIsTheLogUnderAnotherName", { "-D", "-J", "other.log" },
            "quillex: Report 'other.log': it is the log file.\n", 1 },
        { "ReportOfAnotherUser", { "-D", "-J", "planted.jsonl" },
            "quillex: Report 'planted.jsonl' is owned by another user.\n", 1, true },
        { "QuarantineIsTheTestDirectory", { "-D", "-m", "." }, "quillex: Quarantine '.': Invalid argument\n",
            1 },
        { "QuarantineIsTheNamedTestDirectory", { "-t", "coll", "-m", "coll" },
            "quillex: Quarantine 'coll': Invalid argument\n", 1 },
        { "QuarantineIsADirectoryOperand", { "-D", "-m", "coll", "coll" },
            "quillex: Quarantine 'coll': Invalid argument\n", 1 },
        { "QuarantineIsTheTestDirectoryWithoutRemoval", { "-t", "coll", "-m", "coll/", "-d" }, "", 0 },
    };
    for (refusal_case const& c : cases) {
        SCOPED_TRACE(c.name);
        fresh();
        if (c.needs_root && !running_as_root()) {
            std::printf("%s skipped: only root can give a file to another user\n", c.name);
            continue;
        }
        use_failing_tester();
        put_file("quillex.log", "an earlier run\n");
        ASSERT_EQ(::link(path("quillex.log").c_str(), path("other.log").c_str()), 0);
        put_file("planted.jsonl", "planted\n");
        if (c.needs_root) {
            ASSERT_EQ(::chown(path("planted.jsonl").c_str(), 4242, 4242), 0);
        }
        put_dir("coll");
        put_file("coll/a.zip", "x\n");
        run_result const r = run(c.args);
        std::string const tested = c.status == 0
            ? "Testing 'a.zip'....Bad File.  Status: 1\n\nZip  Files: 1      \n" + totals(1, 0, 1)
            : "";
        EXPECT_EQ(r.out, std::string(banner) + tested);
        EXPECT_EQ(r.err, c.err);
        EXPECT_EQ(r.status, c.status);
        EXPECT_EQ(read_file("planted.jsonl"), "planted\n");
        EXPECT_EQ(read_file("quillex.log").rfind("an earlier run\n" + log_begin, 0), 0u);
        EXPECT_EQ(snapshot(),
            (std::set<std::string> {
                "coll", "coll/a.zip", "other.log", "planted.jsonl", "quillex.cfg", "quillex.log" }));
    }
}

TEST_F(LimitsTest, MoveToAnotherFileSystemKeepsTheOwner)
{
    if (!running_as_root())
        GTEST_SKIP() << "only root can make a file of another user";
    small_mount place(root + "/place", "1m");
    if (!place.mounted)
        GTEST_SKIP() << "cannot mount a tmpfs here";
    use_failing_tester();
    put_file("a.zip", "x\n");
    ASSERT_EQ(::chown(path("a.zip").c_str(), 4242, 4343), 0);
    run_result const r = run({ "-m", "../place", "-l", "0" });
    EXPECT_EQ(r.out,
        std::string(banner)
            + "Testing 'a.zip'....Bad File.  Status: 1\n"
              "*** Moving Bad File: 'a.zip' to '../place/a.zip' Status: 1\n"
            + summary(1, 0, 1, 1, "Moved"));
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(r.status, 0);
    EXPECT_FALSE(exists("a.zip"));
    struct stat st;
    ASSERT_EQ(::stat((place.dir + "/a.zip").c_str(), &st), 0);
    EXPECT_EQ(st.st_uid, 4242u);
    EXPECT_EQ(st.st_gid, 4343u);
}

TEST_F(LimitsTest, NothingATesterStartsOutlivesItsStop)
{
    // The tester's child leaves the tester's session and writes its pid
    // when it is ready; then the tester waits for it, or ends at once.
    struct stray_case {
        char const* name;
        std::vector<std::string> args;
        bool tester_waits;
        bool interrupt;
        std::string lines;
        int status;
    };
    stray_case const cases[] = {
        { "TimeLimit", { "-T", "1" }, true, false, "Testing 'a.zip'....Timed Out.  Limit: 1 s\n", 0 },
        { "TimeLimitFourAtOnce", { "-T", "1", "-j", "4" }, true, false,
            "Testing 'a.zip'....Timed Out.  Limit: 1 s\n", 0 },
        { "Interrupt", {}, true, true, "Testing 'a.zip'....Interrupted.\n", 130 },
        { "InterruptFourAtOnce", { "-j", "4" }, true, true, "", 130 },
        { "EndOfTheRun", {}, false, false, "Testing 'a.zip'....Good File.\n", 0 },
    };
    for (stray_case const& c : cases) {
        SCOPED_TRACE(c.name);
        fresh();
        std::string const ready = root + "/stray";
        put_tester("stray",
            "setsid sh -c 'echo $$ > \"$R/stray.tmp\"; mv \"$R/stray.tmp\" \"$R/stray\"; "
            "exec sleep 60' &\n"
                + std::string(
                    c.tester_waits ? "wait\n" : "while [ ! -e \"$R/stray\" ]; do :; done\nexit 0\n"));
        put_file("quillex.cfg", "TESTCOMMAND stray\n");
        put_file("a.zip", "x\n");
        std::vector<std::string> args = c.args;
        args.insert(args.end(), { "-l", "0" });
        start_options o;
        o.env = { { "R", root } };
        started q = start(args, o);
        ASSERT_TRUE(wait_until([&] { return exists(ready); }));
        pid_t const stray = static_cast<pid_t>(std::stol(read_file(ready)));
        strays.push_back(stray);
        if (c.interrupt) {
            EXPECT_EQ(::kill(q.pid, SIGINT), 0);
        }
        run_result const r = collect(q.pid, q.out, q.err, seconds(30));
        int const good = c.tester_waits ? 0 : 1;
        int const bad = c.tester_waits && !c.interrupt ? 1 : 0;
        std::string const totals = c.lines.empty() ? "" : "\nZip  Files: 1      \n" + ::totals(1, good, bad);
        EXPECT_EQ(r.out, std::string(banner) + c.lines + totals);
        EXPECT_EQ(r.err, c.interrupt ? "quillex: Interrupted.\n" : "");
        EXPECT_EQ(r.status, c.status);
        // Stopped and reaped before quillex ended: the pid names nothing.
        EXPECT_TRUE(wait_until([&] { return ::kill(stray, 0) != 0 && errno == ESRCH; }, seconds(5)))
            << "the tester's child " << stray << " is still there";
    }
}

TEST_F(LimitsTest, ChildTheRunWasStartedWithIsNoTestersAndIsLeftAlone)
{
    // Whoever started quillex may have left it a child of its own (a shell
    // that starts a job and then runs quillex in its place).
    put_tester("leave", "setsid sleep 30 > /dev/null 2>&1 &\nexit 0\n");
    put_file("quillex.cfg", "TESTCOMMAND leave\n");
    put_file("a.zip", "x\n");
    start_options o;
    o.wrapper
        = { "/bin/sh", "-c", "sleep 30 > /dev/null 2>&1 & echo $! > \"$R/inherited\"; exec \"$0\" \"$@\"" };
    o.env = { { "R", root } };
    run_result const r = run_as({ "-l", "0" }, o);
    EXPECT_EQ(r.out,
        std::string(banner) + "Testing 'a.zip'....Good File.\n\nZip  Files: 1      \n" + totals(1, 1, 0));
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(r.status, 0);
    pid_t const inherited = static_cast<pid_t>(std::stol(read_file(root + "/inherited")));
    strays.push_back(inherited);
    EXPECT_EQ(::kill(inherited, 0), 0) << "the child quillex was started with was stopped";
}

TEST_F(LimitsTest, TesterThatCannotStartIsNoVerdict)
{
    if (!running_as_root())
        GTEST_SKIP() << "the process limit is set for a user of the test's own, which only root can become";
    // A user of this test alone, so that no other process counts toward its limit.
    uid_t const uid = static_cast<uid_t>(50000 + ::getpid() % 10000);
    // A tester that starts no process of its own, with time to be caught running.
    put_tester("busy", "i=0\nwhile [ $i -lt 20000 ]; do i=$((i+1)); done\nexit 1\n");
    std::string asan = std::getenv("ASAN_OPTIONS") ? std::getenv("ASAN_OPTIONS") : "";
    start_options o;
    // The leak check at the end would take a process of its own.
    o.env = { { "ASAN_OPTIONS", asan + (asan.empty() ? "" : ":") + "detect_leaks=0" } };
    o.uid = uid;
    ASSERT_EQ(::chmod(root.c_str(), 0755), 0);
    // The fewest processes quillex itself needs (a sanitizer may keep a thread of its own).
    rlim_t least = 0;
    for (rlim_t n = 1; n <= 4 && least == 0; ++n) {
        o.nproc = n;
        if (run_as({ "-v" }, o).status == 0)
            least = n;
    }
    ASSERT_NE(least, 0u);
    struct nproc_case {
        char const* name;
        rlim_t extra; // processes beyond what quillex needs
        int jobs;
    };
    nproc_case const cases[] = {
        { "NoneOneAtATime", 0, 1 },
        { "NoneFourAtOnce", 0, 4 },
        { "OneOneAtATime", 1, 1 },
        { "OneForTwoAtOnce", 1, 2 },
        { "OneForFourAtOnce", 1, 4 },
        { "TwoForFourAtOnce", 2, 4 },
    };
    for (nproc_case const& c : cases) {
        SCOPED_TRACE(c.name);
        for (char const* name : { "a.zip", "b.zip", "c.zip", "d.zip" })
            put_file(name, "x\n");
        put_file("quillex.cfg", "TESTCOMMAND busy\n");
        ::unlink(path("quillex.log").c_str());
        ASSERT_EQ(::chown(work.c_str(), uid, uid), 0);
        for (std::string const& name : listing())
            ASSERT_EQ(::lchown(path(name).c_str(), uid, uid), 0);
        std::map<std::string, std::string> texts;
        for (char const* name : { "a.zip", "b.zip", "c.zip", "d.zip" })
            texts[name] = "Testing '" + std::string(name)
                + "'....Bad File.  Status: 1\n*** Deleting Bad File: '" + name + "' Status: 1\n";
        std::string const lines = in_listing_order(texts);
        o.nproc = least + c.extra;
        std::vector<std::string> args = { "-D", "-l", "0" };
        if (c.jobs > 1)
            args.insert(args.end(), { "-j", std::to_string(c.jobs) });
        run_result const r = run_as(args, o);
        if (c.extra == 0) {
            // The Testing text waits for its verdict on a pipe, which never comes.
            EXPECT_EQ(r.out, banner);
            EXPECT_EQ(r.err, "quillex: cannot start a tester: Resource temporarily unavailable\n");
            EXPECT_EQ(r.status, 1);
            EXPECT_EQ(
                snapshot(), (std::set<std::string> { "a.zip", "b.zip", "c.zip", "d.zip", "quillex.cfg" }));
            continue;
        }
        EXPECT_EQ(r.out, std::string(banner) + lines + summary(4, 0, 4, 4));
        EXPECT_EQ(r.err, "");
        EXPECT_EQ(r.status, 0);
        EXPECT_EQ(snapshot(), (std::set<std::string> { "quillex.cfg" }));
    }
}

TEST_F(LimitsTest, LinkToAnEarlierEntryIsTestedAfterItsRemovalAtAnyJobs)
{
    SKIP_WITHOUT_TOOLS("unzip");
    // The link must be listed after its target; the system's order decides,
    // so the link's name is chosen until it is.
    std::string link;
    for (int i = 0; i < 40 && link.empty(); ++i) {
        std::string const name = i == 0 ? "blink.zip" : "blink" + std::to_string(i) + ".zip";
        put_bad_zip("BAD.ZIP");
        put_symlink(name, "BAD.ZIP");
        std::vector<std::string> const order = listing();
        auto const target = std::find(order.begin(), order.end(), "BAD.ZIP");
        if (std::find(target, order.end(), name) != order.end())
            link = name;
        else
            ::unlink(path(name).c_str());
    }
    if (link.empty())
        GTEST_SKIP() << "the file system never lists the link after its target";
    std::string const lines = "Testing 'BAD.ZIP'....Bad File.  Status: 9\n";
    std::string const screen = lines + "*** Deleting Bad File: 'BAD.ZIP' Status: 9\nTesting '" + link
        + "'....File locked or in use. Skipping.\n";
    std::string const log = lines + "*** Deleting Bad File: 'BAD.ZIP'  Status: 9\nTesting '" + link
        + "'....File locked or in use.  Skipping.\n";
    for (char const* jobs : { "1", "2", "0" }) {
        SCOPED_TRACE(jobs);
        ::unlink(path("quillex.log").c_str());
        if (!exists("BAD.ZIP"))
            put_bad_zip("BAD.ZIP");
        run_result const r = run({ "-D", "-j", jobs });
        EXPECT_EQ(r.out, no_config + std::string(banner) + screen + summary(2, 0, 1, 1));
        EXPECT_EQ(r.err, "");
        EXPECT_EQ(r.status, 0);
        EXPECT_EQ(read_file("quillex.log"), log_begin + log + summary(2, 0, 1, 1) + log_end);
        EXPECT_EQ(snapshot(), (std::set<std::string> { link, "quillex.log" }));
    }
}

// The CRC-32 of bytes, as xz's headers hold it.
std::uint32_t crc32(std::string const& bytes)
{
    std::uint32_t crc = 0xFFFFFFFFu;
    for (unsigned char const c : bytes) {
        crc ^= c;
        for (int k = 0; k < 8; ++k)
            crc = crc & 1 ? crc >> 1 ^ 0xEDB88320u : crc >> 1;
    }
    return ~crc;
}

#if defined(__SANITIZE_THREAD__)
constexpr bool thread_sanitized = true;
#elif defined(__has_feature)
#if __has_feature(thread_sanitizer)
constexpr bool thread_sanitized = true;
#else
constexpr bool thread_sanitized = false;
#endif
#else
constexpr bool thread_sanitized = false;
#endif

TEST_F(LimitsTest, DecoderMemoryOfBuiltInsStaysUnderTheBudgetAtAnyJobs)
{
    SKIP_WITHOUT_TOOLS("xz", "zstd");
    if (!fs::exists("/usr/bin/time"))
        GTEST_SKIP() << "/usr/bin/time is not installed";
    // Long runs of zeros in a few KB: decoding them fills the whole
    // dictionary or window that the patched header asks for.
    auto const make = [&](std::string const& command, std::string const& name) {
        EXPECT_EQ(std::system(("cd '" + root + "' && " + command + " > '" + name + "'").c_str()), 0)
            << command;
        return read_file(root + "/" + name);
    };
    std::string xz = make("head -c 104857600 /dev/zero | xz -T1 -0 -c", "base.xz");
    // The first block header: no sizes, one filter, LZMA2 with its one byte of dictionary size.
    ASSERT_EQ(xz.substr(12, 4), std::string("\x02\x00\x21\x01", 4));
    xz[16] = 29; // 96 MiB
    std::uint32_t const crc = crc32(xz.substr(12, 8));
    for (int k = 0; k < 4; ++k)
        xz[20 + k] = static_cast<char>(crc >> 8 * k);
    std::string const huge_xz = make("head -c 1000 /dev/zero | xz -T1 --lzma2=dict=384MiB -c", "huge.xz");
    std::string zst = make("head -c 157286400 /dev/zero | zstd -q -1 -c", "base.zst");
    // A frame of unknown size: the window descriptor follows the frame header's first byte.
    ASSERT_EQ(static_cast<unsigned char>(zst[4]) & 0xE3, 0);
    std::string huge_zst = zst.substr(0, 64 * 1024);
    zst[5] = static_cast<char>(17 << 3); // 128 MiB
    huge_zst[5] = static_cast<char>(20 << 3); // 1 GiB
    std::map<std::string, std::string> lines;
    for (std::string const name : { "x1.xz", "x2.xz", "x3.xz", "x4.xz" }) {
        put_file(name, xz);
        lines[name] = "Testing '" + name + "'....Good File.\n";
    }
    for (std::string const name : { "z1.zst", "z2.zst" }) {
        put_file(name, zst);
        lines[name] = "Testing '" + name + "'....Good File.\n";
    }
    // Each needs more than the whole budget: no test can judge it.
    put_file("huge.xz", huge_xz);
    lines["huge.xz"] = "Testing 'huge.xz'....Bad File.  Status: 81\n";
    put_file("huge.zst", huge_zst);
    lines["huge.zst"] = "Testing 'huge.zst'....Bad File.  Status: 81\n";
    put_file("quillex.cfg",
        "MEMLIMIT 256\nLOGLEVEL 0\nDOALL yes\n"
        "ARCHIVER\nNAME Xz\nEXTENSION .XZ\nTESTCOMMAND @xz\nOPTION x\n"
        "ARCHIVER\nNAME Zstd\nEXTENSION .ZST\nTESTCOMMAND @zstd\nOPTION s\n");
    std::string const expected
        = banner + in_listing_order(lines) + "\nXz   Files: 5      Zstd Files: 3      \n" + totals(8, 6, 2);
    for (char const* jobs : { "1", "0" }) {
        SCOPED_TRACE(jobs);
        start_options o;
        o.wrapper = { "/usr/bin/time", "-o", root + "/rss", "-f", "%M", "--" };
        // AddressSanitizer keeps freed blocks resident in its quarantine:
        // off here, so that the peak is the program's own.
        char const* const asan = std::getenv("ASAN_OPTIONS");
        o.env["ASAN_OPTIONS"] = (asan ? std::string(asan) + ":" : std::string())
            + "quarantine_size_mb=0:thread_local_quarantine_size_kb=0";
        // Some 700 MB are decoded: slow under a sanitizer on a busy machine.
        run_result const r = run_as({ "-j", jobs }, o, seconds(180));
        EXPECT_FALSE(r.timed_out);
        EXPECT_EQ(r.out, expected);
        EXPECT_EQ(r.err, "");
        ASSERT_EQ(r.status, 0);
        // Peak resident memory in KiB: the budget and what the program needs
        // besides. ThreadSanitizer's shadow of the memory touched stays
        // resident and is not the program's: there only the verdicts count.
        long const peak = std::stol(read_file(root + "/rss"));
        if (!thread_sanitized) {
            EXPECT_LT(peak, (256 + 48) * 1024L);
        }
    }
}

} // namespace
