// Paths named on the command line and in file lists, the quiet screen, the
// report on standard output, the progress line on a terminal and whole lines
// on a pipe.
#include "cli_support.h"

#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <spawn.h>
#include <sys/stat.h>
#include <unistd.h>

#include <csignal>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <iterator>
#include <regex>
#include <string>
#include <vector>

namespace {

std::string const start = std::string(no_config) + banner;
constexpr char const good[] = "....Good File.\n";
constexpr char const bad[] = "....Bad File.  Status: 9\n";
constexpr char const locked[] = "....File locked or in use. Skipping.\n";
constexpr char const locked_log[] = "....File locked or in use.  Skipping.\n";

std::string summary(
    int files, int good_count, int bad_count, int removed = -1, std::string const& as = "Deleted")
{
    return "\nZip  Files: " + pad(files) + "    \n" + totals(files, good_count, bad_count, removed, as);
}

std::string const good_zip_bytes = [] {
    std::ifstream in(std::string(QUILLEX_TEST_DATA) + "/good.zip", std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}();

class OperandsCliTest : public cli_test {
protected:
    // Runs quillex with standard error on a new terminal and standard output
    // on a pipe, or on the same terminal with both_on_terminal. Returns what
    // each received (out is empty for both_on_terminal).
    run_result run_on_terminal(std::vector<std::string> const& args, bool both_on_terminal = false)
    {
        int master = -1;
        int slave = -1;
        EXPECT_EQ(::openpty(&master, &slave, nullptr, nullptr, nullptr), 0);
        ::fcntl(master, F_SETFD, FD_CLOEXEC);
        ::fcntl(slave, F_SETFD, FD_CLOEXEC);
        int out[2] = { -1, -1 };
        if (!both_on_terminal) {
            EXPECT_EQ(::pipe2(out, O_CLOEXEC), 0);
        }
        pid_t const pid = start_background(args, both_on_terminal ? slave : out[1], slave);
        ::close(slave);
        if (!both_on_terminal)
            ::close(out[1]);
        return collect(pid, both_on_terminal ? -1 : out[0], master, std::chrono::seconds(30));
    }
};

// The operand runs in a table. Each directory holds one archive at most, so
// the listing order never matters; "@" is work/ as the program names it.
struct operand_case {
    char const* name;
    std::vector<layout_entry> layout;
    std::vector<std::string> args;
    std::string out; // after the notice and the banner
    std::string err;
    int status;
    std::set<std::string> left; // work/ afterwards, the log aside
};

std::vector<operand_case> const operand_cases = {
    { "TwoDirectories", { { 'd', "d1" }, { 'g', "d1/a.zip" }, { 'd', "d2" }, { 'b', "d2/b.zip" } },
        { "-l0", "d1", "d2" },
        std::string("Testing 'd1/a.zip'") + good + "Testing 'd2/b.zip'" + bad + summary(2, 1, 1), "", 0,
        { "d1", "d1/a.zip", "d2", "d2/b.zip" } },
    { "DirectoryGivenWithSlashes", { { 'd', "d1" }, { 'g', "d1/a.zip" }, { 'd', "d2" } },
        { "-l0", "d1/", "d2" }, std::string("Testing 'd1/a.zip'") + good + summary(1, 1, 0), "", 0,
        { "d1", "d1/a.zip", "d2" } },
    { "OneFileShownAsGiven", { { 'd', "sub" }, { 'b', "sub/x.zip" }, { 'g', "sub/y.zip" } },
        { "-l0", "sub/x.zip" }, std::string("Testing 'sub/x.zip'") + bad + summary(1, 0, 1), "", 0,
        { "sub", "sub/x.zip", "sub/y.zip" } },
    { "FileInTheStartingDirectory", { { 'g', "x.zip" } }, { "-l0", "x.zip" },
        std::string("Testing 'x.zip'") + good + summary(1, 1, 0), "", 0, { "x.zip" } },
    { "AbsoluteFile", { { 'd', "sub" }, { 'g', "sub/x.zip" } }, { "-l0", "@/sub/x.zip" },
        std::string("Testing '@/sub/x.zip'") + good + summary(1, 1, 0), "", 0, { "sub", "sub/x.zip" } },
    { "MixUnderRecursion",
        { { 'd', "d1" }, { 'g', "d1/a.zip" }, { 'd', "d1/s" }, { 'b', "d1/s/b.zip" }, { 'g', "x.zip" } },
        { "-R", "-l0", "x.zip", "d1" },
        std::string("Testing 'x.zip'") + good + "Testing 'd1/a.zip'" + good + "Testing 'd1/s/b.zip'" + bad
            + summary(3, 2, 1),
        "", 0, { "d1", "d1/a.zip", "d1/s", "d1/s/b.zip", "x.zip" } },
    { "DotNamesNamedAreTested", { { 'g', ".hidden.zip" }, { 'd', ".sub" }, { 'b', ".sub/a.zip" } },
        { "-R", "-l0", ".hidden.zip", ".sub" },
        std::string("Testing '.hidden.zip'") + good + "Testing '.sub/a.zip'" + bad + summary(2, 1, 1), "", 0,
        { ".hidden.zip", ".sub", ".sub/a.zip" } },
    { "OperandBeginningWithSwitchAfterDoubleSwitch", { { 'b', "-D.zip" } }, { "-l0", "--", "-D.zip" },
        std::string("Testing '-D.zip'") + bad + summary(1, 0, 1), "", 0, { "-D.zip" } },
    { "FileThatNoTypeClaims", { { 'f', "notes.txt" }, { 'g', "a.zip" } }, { "-l0", "notes.txt", "a.zip" },
        std::string("Testing 'a.zip'") + good + summary(1, 1, 0),
        "quillex: 'notes.txt' is not of a configured archive type.\n", 1, { "a.zip", "notes.txt" } },
    { "UnclaimedNameShownSafely", { { 'f', "a\x1b[2J.txt" } }, { "-l0", "a\x1b[2J.txt" }, "",
        "quillex: 'a?[2J.txt' is not of a configured archive type.\n", 1, { "a\x1b[2J.txt" } },
    // Every operand is checked first: nothing is tested or removed.
    { "MissingOperand", { { 'b', "a.zip" }, { 'd', "d" }, { 'b', "d/b.zip" } },
        { "-D", "-l0", "a.zip", "d", "nosuch" }, "", "nosuch: No such file or directory\n", 1,
        { "a.zip", "d", "d/b.zip" } },
    { "MissingFileBelowAFile", { { 'b', "a.zip" } }, { "-D", "-l0", "a.zip", "a.zip/b.zip" }, "",
        "a.zip/b.zip: Not a directory\n", 1, { "a.zip" } },
    // Removal stays inside the operand.
    { "RemovalOnlyInsideTheDirectory", { { 'b', "bad.zip" }, { 'd', "other" }, { 'b', "other/bad.zip" } },
        { "-D", "-l0", "other" },
        std::string("Testing 'bad.zip'") + bad + "*** Deleting Bad File: 'bad.zip' Status: 9\n"
            + summary(1, 0, 1, 1),
        "", 0, { "bad.zip", "other" } },
    { "RemovalOnlyOfTheFile", { { 'd', "s" }, { 'b', "s/a.zip" }, { 'b', "s/b.zip" } },
        { "-D", "-l0", "s/a.zip" },
        std::string("Testing 's/a.zip'") + bad + "*** Deleting Bad File: 'a.zip' Status: 9\n"
            + summary(1, 0, 1, 1),
        "", 0, { "s", "s/b.zip" } },
    // Below the place: a directory operand's files by their path below it, a file by its name.
    // Below a directory operand as below -t; a named file keeps the
    // directories of its path.
    { "QuarantinePaths",
        { { 'd', "q" }, { 'd', "d1" }, { 'd', "d1/s" }, { 'b', "d1/s/b.zip" }, { 'd', "f" },
            { 'b', "f/x.zip" } },
        { "-R", "-l0", "-m", "q", "d1", "f/x.zip" },
        std::string("Testing 'd1/s/b.zip'") + bad + "*** Moving Bad File: 'b.zip' to 'q/s/b.zip' Status: 9\n"
            + "Testing 'f/x.zip'" + bad + "*** Moving Bad File: 'x.zip' to 'q/f/x.zip' Status: 9\n"
            + summary(2, 0, 2, 2, "Moved"),
        "", 0, { "d1", "d1/s", "f", "q", "q/f", "q/f/x.zip", "q/s", "q/s/b.zip" } },
    // A path that climbs with ".." cannot lead out of the place: its file
    // goes to the place itself.
    { "QuarantineOfAPathThatClimbs", { { 'd', "q" }, { 'd', "f" }, { 'd', "d1" }, { 'b', "d1/x.zip" } },
        { "-l0", "-m", "q", "./f/../d1/x.zip" },
        std::string("Testing './f/../d1/x.zip'") + bad
            + "*** Moving Bad File: 'x.zip' to 'q/x.zip' Status: 9\n" + summary(1, 0, 1, 1, "Moved"),
        "", 0, { "d1", "f", "q", "q/x.zip" } },
};

TEST_F(OperandsCliTest, OperandsAreTestedInOneRun)
{
    SKIP_WITHOUT_TOOLS("unzip");
    for (operand_case const& c : operand_cases) {
        SCOPED_TRACE(c.name);
        fresh();
        lay_out(c.layout);
        std::vector<std::string> args;
        for (std::string const& a : c.args)
            args.push_back(at_work(a));
        run_result const r = run(args);
        EXPECT_EQ(r.out, start + at_work(c.out));
        EXPECT_EQ(r.err, c.err);
        EXPECT_EQ(r.status, c.status);
        EXPECT_EQ(snapshot(), c.left);
    }
}

// One directory alone is the test directory: the same bytes as -t, flat and
// walked, with the log.
TEST_F(OperandsCliTest, OneDirectoryIsTheTestDirectory)
{
    SKIP_WITHOUT_TOOLS("unzip");
    struct {
        char const* name;
        std::vector<std::string> operand_args;
        std::vector<std::string> dir_args;
        std::string out;
    } const cases[] = {
        { "Flat", { "-l2", "-D", "coll" }, { "-l2", "-D", "-t", "coll" },
            std::string("Testing 'a.zip'") + bad + "*** Deleting Bad File: 'a.zip' Status: 9\n"
                + summary(1, 0, 1, 1) },
        { "Walked", { "-R", "-l2", "coll/" }, { "-R", "-l2", "-t", "coll/" },
            std::string("Testing '@/coll/a.zip'") + bad + "Testing '@/coll/s/b.zip'" + good
                + summary(2, 1, 1) },
        { "ThroughALink", { "-l2", "alias" }, { "-l2", "-t", "alias" },
            std::string("Testing 'a.zip'") + bad + summary(1, 0, 1) },
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.name);
        std::string log[2];
        for (int i = 0; i < 2; ++i) {
            fresh();
            lay_out({ { 'd', "coll" }, { 'b', "coll/a.zip" }, { 'd', "coll/s" }, { 'g', "coll/s/b.zip" },
                { 'l', "alias", "coll" } });
            run_result const r = run(i == 0 ? c.operand_args : c.dir_args);
            EXPECT_EQ(r.out, start + at_work(c.out));
            EXPECT_EQ(r.err, "");
            EXPECT_EQ(r.status, 0);
            // Each run has a directory of its own: its name aside.
            log[i] = read_file("quillex.log");
            for (std::size_t at; (at = log[i].find(top())) != std::string::npos;)
                log[i].replace(at, top().size(), "@");
        }
        EXPECT_EQ(log[0], log[1]);
    }
}

// A named pipe is neither a directory nor a file: refused before anything is tested.
TEST_F(OperandsCliTest, OperandThatIsNeitherFileNorDirectoryEndsTheRun)
{
    put_bad_zip("a.zip");
    ASSERT_EQ(::mkfifo(path("p.zip").c_str(), 0600), 0);
    run_result const r = run({ "-D", "a.zip", "p.zip" });
    EXPECT_EQ(r.out, start);
    EXPECT_EQ(r.err, "p.zip: Not a directory\n");
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(read_file("quillex.log"), log_begin);
    EXPECT_TRUE(exists("a.zip"));
}

// The output of find -print0 fed to -F - is the run of the same paths as operands.
TEST_F(OperandsCliTest, ListFromFindEqualsTheSamePathsAsOperands)
{
    SKIP_WITHOUT_TOOLS("unzip");
    lay_out({ { 'd', "d" }, { 'g', "d/a.zip" }, { 'd', "e" }, { 'd', "e/s" }, { 'b', "e/s/b.zip" },
        { 'f', "e/s/notes.txt" } });
    std::string list;
    std::string const command = "cd '" + work + "' && find d e -name '*.zip' -print0";
    std::FILE* find = ::popen(command.c_str(), "r");
    ASSERT_NE(find, nullptr);
    char buffer[4096];
    for (std::size_t n; (n = std::fread(buffer, 1, sizeof buffer, find)) > 0;)
        list.append(buffer, n);
    ASSERT_EQ(::pclose(find), 0);
    ASSERT_EQ(list, std::string("d/a.zip\0e/s/b.zip\0", 18));

    std::string const out
        = start + "Testing 'd/a.zip'" + good + "Testing 'e/s/b.zip'" + bad + summary(2, 1, 1);
    std::string const log
        = log_begin + "Testing 'd/a.zip'" + good + "Testing 'e/s/b.zip'" + bad + summary(2, 1, 1) + log_end;
    run_result const listed = run({ "-l2", "-o", "-F", "-" }, {}, &list);
    EXPECT_EQ(listed.out, out);
    EXPECT_EQ(listed.err, "");
    EXPECT_EQ(listed.status, 0);
    EXPECT_EQ(read_file("quillex.log"), log);
    run_result const named = run({ "-l2", "-o", "d/a.zip", "e/s/b.zip" });
    EXPECT_EQ(named.out, out);
    EXPECT_EQ(named.err, "");
    EXPECT_EQ(named.status, 0);
    EXPECT_EQ(read_file("quillex.log"), log);
}

// A list file: empty items passed over, a name holding a newline, a last
// path without its NUL, a directory scanned, operands first.
TEST_F(OperandsCliTest, ListHoldsAnyNameInOrderAfterTheOperands)
{
    SKIP_WITHOUT_TOOLS("unzip");
    lay_out({ { 'g', "first.zip" }, { 'd', "d" }, { 'b', "d/in.zip" }, { 'g', "last.zip" } });
    put_good_zip("odd\nname.zip");
    put_file("paths.lst", std::string("\0\0odd\nname.zip\0d\0\0last.zip", 27));
    run_result const r = run({ "-l0", "-J", "run.jsonl", "-F", "paths.lst", "first.zip" });
    EXPECT_EQ(r.out,
        start + "Testing 'first.zip'" + good + "Testing 'odd?name.zip'" + good + "Testing 'd/in.zip'" + bad
            + "Testing 'last.zip'" + good + summary(4, 3, 1));
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(r.status, 0);
    // The report keeps the exact name.
    std::string const report = read_file("run.jsonl");
    EXPECT_NE(report.find("{\"path\":\"odd\\nname.zip\",\"type\":\"Zip\",\"status\":0,"), std::string::npos)
        << report;
}

// A listed path missing at its turn gets the locked-file line and the run goes on.
TEST_F(OperandsCliTest, ListedPathGoneBeforeItsTurnIsReportedAndTheRunGoesOn)
{
    // The tester of first.zip removes second.zip; third.zip never was, nor its directory.
    put_tester("remover", "case \"$1\" in *first.zip) rm -f second.zip ;; esac\nexit 0\n");
    put_file("quillex.cfg", "TESTCOMMAND remover\n");
    put_file("first.zip", "x");
    put_file("second.zip", "x");
    put_file("last.zip", "x");
    std::string const list("first.zip\0second.zip\0third.zip\0nodir/x.zip\0last.zip\0", 51);
    run_result const r = run({ "-l2", "-F", "-" }, {}, &list);
    std::string const lines = std::string("Testing 'first.zip'") + good + "Testing 'second.zip'" + locked
        + "Testing 'third.zip'" + locked + "Testing 'nodir/x.zip'" + locked + "Testing 'last.zip'" + good;
    EXPECT_EQ(r.out, std::string(banner) + lines + summary(5, 2, 0));
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(read_file("quillex.log"),
        log_begin + "Testing 'first.zip'" + good + "Testing 'second.zip'" + locked_log + "Testing 'third.zip'"
            + locked_log + "Testing 'nodir/x.zip'" + locked_log + "Testing 'last.zip'" + good
            + summary(5, 2, 0) + log_end);
}

// A list longer than any one read: paths cut by the reads' ends arrive whole.
TEST_F(OperandsCliTest, LongListArrivesWhole)
{
    std::string list;
    std::string out = banner;
    int const count = 6000;
    for (int i = 0; i < count; ++i) {
        // Lengths that vary, so that the reads' ends fall inside paths and on NULs.
        std::string const name
            = "gone/" + std::string(static_cast<std::size_t>(i % 23), 'p') + std::to_string(i) + ".zip";
        list += name + '\0';
        out += "Testing '" + name + "'" + locked;
    }
    ASSERT_GT(list.size(), 2u * 65536);
    put_file("paths.lst", list);
    put_file("quillex.cfg", "LOGLEVEL 0\n");
    run_result const r = run({ "-F", "paths.lst" });
    EXPECT_EQ(r.out, out + summary(count, 0, 0));
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(r.status, 0);
}

// A list whose writer never ends: an interrupt still ends the run at once.
TEST_F(OperandsCliTest, InterruptWhileWaitingForTheList)
{
    SKIP_WITHOUT_TOOLS("unzip");
    put_good_zip("a.zip");
    int in[2];
    int out[2];
    int err[2];
    ASSERT_EQ(::pipe2(in, O_CLOEXEC), 0);
    ASSERT_EQ(::pipe2(out, O_CLOEXEC), 0);
    ASSERT_EQ(::pipe2(err, O_CLOEXEC), 0);
    pid_t const pid = start_background({ "-l0", "-F", "-", "a.zip" }, out[1], err[1], {}, in[0]);
    ::close(in[0]);
    ::close(out[1]);
    ::close(err[1]);
    // Ready: the operand's verdict is written, so the list is what is waited for.
    std::string early;
    std::string const verdict = std::string("Testing 'a.zip'") + good;
    ASSERT_TRUE(wait_until([&] {
        char buffer[4096];
        pollfd p = { out[0], POLLIN, 0 };
        if (::poll(&p, 1, 0) > 0) {
            long const n = ::read(out[0], buffer, sizeof buffer);
            if (n > 0)
                early.append(buffer, static_cast<std::size_t>(n));
        }
        return early.find(verdict) != std::string::npos;
    }));
    ::kill(pid, SIGINT);
    run_result const r = collect(pid, out[0], err[0], std::chrono::seconds(30));
    ::close(in[1]);
    EXPECT_EQ(early + r.out, start + verdict + summary(1, 1, 0));
    EXPECT_EQ(r.err, "quillex: Interrupted.\n");
    EXPECT_EQ(r.status, 130);
}

TEST_F(OperandsCliTest, ListThatCannotBeOpenedEndsTheRunBeforeAnyTest)
{
    put_bad_zip("a.zip");
    run_result const r = run({ "-D", "-F", "missing.lst", "a.zip" });
    EXPECT_EQ(r.out, start);
    EXPECT_EQ(r.err, "quillex: File list 'missing.lst': No such file or directory\n");
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(read_file("quillex.log"), log_begin);
    EXPECT_TRUE(exists("a.zip"));
}

// Quiet: the screen leaves out the good files' lines and nothing else; the
// log is the log of a run without -q.
TEST_F(OperandsCliTest, QuietScreenShowsAllButTheGoodFiles)
{
    SKIP_WITHOUT_TOOLS("unzip");
    for (char const* const jobs : { "1", "3" }) {
        SCOPED_TRACE(jobs);
        fresh();
        put_good_zip("g.zip");
        put_bad_zip("b.zip");
        put_dir("d.zip");
        put_good_zip("h.zip");
        // The listing order, read before the run removes a file.
        std::string const screen = in_listing_order(
            { { "b.zip",
                  std::string("Testing 'b.zip'") + bad + "*** Deleting Bad File: 'b.zip' Status: 9\n" },
                { "d.zip", std::string("Testing 'd.zip'") + locked } });
        std::string const log = in_listing_order({ { "g.zip", std::string("Testing 'g.zip'") + good },
            { "b.zip", std::string("Testing 'b.zip'") + bad + "*** Deleting Bad File: 'b.zip'  Status: 9\n" },
            { "d.zip", std::string("Testing 'd.zip'") + locked_log },
            { "h.zip", std::string("Testing 'h.zip'") + good } });
        run_result const r = run({ "-q", "-D", "-l2", "-j", jobs });
        EXPECT_EQ(r.out, start + screen + summary(4, 2, 1, 1));
        EXPECT_EQ(r.err, "");
        EXPECT_EQ(r.status, 0);
        EXPECT_EQ(read_file("quillex.log"), log_begin + log + summary(4, 2, 1, 1) + log_end);
        EXPECT_EQ(snapshot(), (std::set<std::string> { "d.zip", "g.zip", "h.zip", "quillex.log" }));
    }
}

// -J - puts the report on standard output, where jq reads it line by line,
// and every screen text, the notice included, on standard error.
TEST_F(OperandsCliTest, ReportOnStandardOutputScreenOnStandardError)
{
    SKIP_WITHOUT_TOOLS("unzip", "jq");
    // d/s is both walked below d and named: tested twice.
    std::string const screen = start + "Testing 'd/a.zip'" + good + "Testing 'd/s/b.zip'" + bad
        + "Testing 'd/s/b.zip'" + bad + summary(3, 1, 2);
    struct {
        char const* name;
        std::vector<std::string> args;
        char const* cfg;
    } const cases[] = {
        { "Option", { "-R", "-l0", "-J", "-", "d", "d/s" }, nullptr },
        { "Key", { "-R", "-l0", "d", "d/s" }, "REPORT -\n" },
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.name);
        fresh();
        lay_out({ { 'd', "d" }, { 'g', "d/a.zip" }, { 'd', "d/s" }, { 'b', "d/s/b.zip" } });
        if (c.cfg != nullptr)
            put_file("quillex.cfg", c.cfg);
        run_result const r = run(c.args);
        EXPECT_EQ(r.err, c.cfg != nullptr ? screen.substr(std::strlen(no_config)) : screen);
        EXPECT_EQ(r.status, 0);
        EXPECT_FALSE(exists("-"));
        // Each line on its own through jq: every one a whole record.
        std::vector<std::string> fields;
        std::size_t begin = 0;
        for (std::size_t end; (end = r.out.find('\n', begin)) != std::string::npos; begin = end + 1) {
            put_file(root + "/line.json", r.out.substr(begin, end - begin));
            std::string const command = "jq -j '.path // .summary.files' '" + root + "/line.json'";
            std::FILE* jq = ::popen(command.c_str(), "r");
            ASSERT_NE(jq, nullptr);
            char buffer[256] = {};
            std::size_t const n = std::fread(buffer, 1, sizeof buffer - 1, jq);
            EXPECT_EQ(::pclose(jq), 0) << r.out.substr(begin, end - begin);
            fields.emplace_back(buffer, n);
        }
        EXPECT_EQ(begin, r.out.size()) << "the report ends inside a line";
        EXPECT_EQ(fields, (std::vector<std::string> { "d/a.zip", "d/s/b.zip", "d/s/b.zip", "3" }));
    }
}

// A progress line on standard error when it is a terminal and the screen is
// not, redrawn and erased at the end; never on the screen's own terminal
// unless the screen is quiet.
TEST_F(OperandsCliTest, ProgressLineOnATerminalOnly)
{
    SKIP_WITHOUT_TOOLS("unzip");
    put_good_zip("a.zip");
    put_bad_zip("b.zip");
    ASSERT_LT(good_zip_bytes.size(), 1000u); // shown in bytes
    std::string const size = std::to_string(good_zip_bytes.size());
    // Every frame: the counts, the bytes, the rate; the last one covered with blanks.
    std::regex const frames(
        "((quillex: [0-9,]+ checked, [0-9,]+ bad, [0-9.]+ [KMGT]?B, [0-9.]+ [KMGT]?B/s) *\r)+"
        " +\r");
    std::string const first = "quillex: 1 checked, 0 bad, " + size + " B, ";

    run_result const piped = run_on_terminal({ "-l0", "a.zip", "b.zip" });
    EXPECT_EQ(piped.out, start + "Testing 'a.zip'" + good + "Testing 'b.zip'" + bad + summary(2, 1, 1));
    EXPECT_TRUE(std::regex_match(piped.err, frames)) << piped.err;
    EXPECT_EQ(piped.err.rfind(first, 0), 0u) << piped.err;
    EXPECT_EQ(piped.status, 0);

    run_result const quiet = run_on_terminal({ "-q", "-l0", "a.zip", "b.zip" }, true);
    EXPECT_NE(quiet.err.find(first), std::string::npos) << quiet.err;
    EXPECT_NE(quiet.err.find("Testing 'b.zip'....Bad File.  Status: 9\r\n"), std::string::npos) << quiet.err;
    EXPECT_EQ(quiet.err.find("Testing 'a.zip'"), std::string::npos) << quiet.err;

    run_result const shared = run_on_terminal({ "-l0", "a.zip", "b.zip" }, true);
    EXPECT_EQ(shared.err.find("checked"), std::string::npos) << shared.err;
    EXPECT_NE(shared.err.find("Testing 'a.zip'....Good File.\r\n"), std::string::npos) << shared.err;

    // Standard error on a pipe: no progress, as every other run shows.
    run_result const plain = run({ "-q", "-l0", "a.zip", "b.zip" });
    EXPECT_EQ(plain.err, "");
}

// On a pipe a line goes out as soon as it is whole, and never a part of one:
// while the second test runs, the first verdict is there and the second
// Testing text is not.
TEST_F(OperandsCliTest, PipeGetsWholeLinesAsTheyCome)
{
    put_tester("slow",
        "case \"$1\" in *b.zip) : > \"$R/started\"\n"
        "  i=0; while [ ! -e \"$R/release\" ] && [ $i -lt 3000 ]; do sleep 0.01; i=$((i + 1)); done ;;\n"
        "esac\nexit 0\n");
    put_file("quillex.cfg", "TESTCOMMAND slow\n");
    put_file("a.zip", "x");
    put_file("b.zip", "x");
    int out[2];
    int err[2];
    ASSERT_EQ(::pipe2(out, O_CLOEXEC), 0);
    ASSERT_EQ(::pipe2(err, O_CLOEXEC), 0);
    pid_t const pid = start_background({ "-l0", "a.zip", "b.zip" }, out[1], err[1], { { "R", root } });
    ::close(out[1]);
    ::close(err[1]);
    ASSERT_TRUE(wait_until([&] { return exists(root + "/started"); }));
    std::string early;
    ::fcntl(out[0], F_SETFL, O_NONBLOCK);
    char buffer[4096];
    for (long n; (n = ::read(out[0], buffer, sizeof buffer)) > 0;)
        early.append(buffer, static_cast<std::size_t>(n));
    ::fcntl(out[0], F_SETFL, 0);
    put_file(root + "/release", "");
    run_result const r = collect(pid, out[0], err[0], std::chrono::seconds(30));
    EXPECT_EQ(early, std::string(banner) + "Testing 'a.zip'" + good);
    EXPECT_EQ(early + r.out,
        std::string(banner) + "Testing 'a.zip'" + good + "Testing 'b.zip'" + good + summary(2, 2, 0));
    EXPECT_EQ(r.status, 0);
}

} // namespace
