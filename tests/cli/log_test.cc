// The log file: what each level lets through, appending, overwriting, and the summary.
#include "cli_support.h"

#include <sys/stat.h>
#include <sys/sysmacros.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <map>
#include <optional>
#include <string>

namespace {

// Runs the quillex program on small prepared directories and compares its screen text, exit status
// and log file with exact expected texts. Tests lay files out first, then call run, then read the
// log back through log_text, which the fixture adds to what cli_test offers. Table tests call
// fresh before each row, because a row leaves behind a log, and sometimes a deleted archive, that
// would change the next result. Screen and log texts are built separately, since the two differ in
// spacing and, at level 1, in content.
class LogTest : public cli_test {
protected:
    // An absent log gives nullopt and an empty one gives an empty string, so a test can tell "no
    // log was made" from "nothing was written to it".
    std::optional<std::string> log_text(std::string const& name = "quillex.log") const
    {
        if (!exists(name))
            return std::nullopt;
        return read_file(name);
    }
};

constexpr char begin_banner[] = "*** Begin Testing Run ***\n";

// Compares long texts, showing where they first differ rather than all of both.
void expect_same(std::string const& actual, std::string const& expected)
{
    // Equal texts return here, so the search below can rely on there being a difference.
    if (actual == expected)
        return;
    std::size_t at = 0;
    // Stops at the first unequal byte or at the end of the shorter text. When one text is a prefix
    // of the other, the position is the shorter length.
    while (at < actual.size() && at < expected.size() && actual[at] == expected[at])
        ++at;
    // Up to 80 bytes of context come before the difference: at byte 200 the excerpt covers bytes
    // 120 to 279, at byte 30 it starts at 0. The start never exceeds either length, so substr
    // cannot throw.
    std::size_t const from = at > 80 ? at - 80 : 0;
    ADD_FAILURE() << actual.size() << " and " << expected.size() << " bytes, first difference at byte " << at
                  << "\nactual:   ..." << actual.substr(from, 160) << "\nexpected: ..."
                  << expected.substr(from, 160);
}

// Level 0 makes no log, level 1 leaves out the verdict of good files, and level 2 records every
// verdict. The screen text must be the same at all three levels.
TEST_F(LogTest, LevelDecidesWhatReachesTheLog)
{
    SKIP_WITHOUT_TOOLS("unzip");
    struct {
        char const* level;
        // At level 1 a good file's entry has no verdict and no newline, so the next entry follows
        // on the same line, as in "Testing 'a.zip'Testing 'b.zip'" when those two are neighbours.
        std::map<std::string, std::string> logged; // per file; empty: no log at all
    } const cases[] = {
        { "0", {} },
        { "1",
            {
                { "a.zip", "Testing 'a.zip'" },
                { "b.zip", "Testing 'b.zip'" },
                { "bad.zip",
                    "Testing 'bad.zip'....Bad File.  Status: 9\n*** Deleting Bad File: 'bad.zip'  Status: "
                    "9\n" },
                { "x.zip", "Testing 'x.zip'....File locked or in use.  Skipping.\n" },
            } },
        { "2",
            {
                { "a.zip", "Testing 'a.zip'....Good File.\n" },
                { "b.zip", "Testing 'b.zip'....Good File.\n" },
                { "bad.zip",
                    "Testing 'bad.zip'....Bad File.  Status: 9\n*** Deleting Bad File: 'bad.zip'  Status: "
                    "9\n" },
                { "x.zip", "Testing 'x.zip'....File locked or in use.  Skipping.\n" },
            } },
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(std::string("level ") + c.level);
        fresh();
        put_good_zip("a.zip");
        put_good_zip("b.zip");
        put_bad_zip("bad.zip");
        // A directory with an archive's name draws the locked-file line. It counts as a file but
        // as neither good nor bad, hence 4 files, 2 good and 1 bad in the summary.
        put_dir("x.zip");
        // No type claims this name, so it must not raise the count above 4.
        put_file("notes.txt", "x");
        // The order has to be taken before the run, because -D removes bad.zip from the directory.
        // The log's wording has two spaces before "Status" in the deleting line and after "in
        // use."; the screen has one.
        std::string const screen = in_listing_order({
            { "a.zip", "Testing 'a.zip'....Good File.\n" },
            { "b.zip", "Testing 'b.zip'....Good File.\n" },
            { "bad.zip",
                "Testing 'bad.zip'....Bad File.  Status: 9\n*** Deleting Bad File: 'bad.zip' Status: 9\n" },
            { "x.zip", "Testing 'x.zip'....File locked or in use. Skipping.\n" },
        });
        std::string const logged = in_listing_order(c.logged);

        run_result const r = run({ "-D", "-l", c.level });
        // The same summary text ends both the screen and the log. The "Total Deleted" field
        // belongs to runs with -D; the tests without that option expect a summary that stops after
        // "Total Bad".
        char const summary[] = "\nZip  Files: 4      \nTotal Files: 4     Total Good: 2      Total Bad: 1    "
                               "   Total Deleted: 1  ";
        EXPECT_EQ(r.out, std::string(no_config) + banner + screen + summary + "\n");
        EXPECT_EQ(r.err, "");
        EXPECT_EQ(r.status, 0);
        if (c.logged.empty()) {
            EXPECT_EQ(log_text(), std::nullopt);
        } else {
            EXPECT_EQ(log_text(), begin_banner + logged + summary + "\n*** End Testing Run ***\n\n");
        }
    }
}

// With -R the names appear as full paths on the screen and in the log. The top directory's archive
// is expected before the one in sub, and each directory holds a single match, so no listing order
// is needed.
TEST_F(LogTest, RecursiveScanLogsFullPaths)
{
    SKIP_WITHOUT_TOOLS("unzip");
    put_bad_zip("bad.zip");
    put_dir("sub");
    put_good_zip("sub/a.zip");
    // The expected paths are built from the resolved directory, as the run prints it; a temporary
    // directory reached through a link would otherwise not match.
    std::string const w = std::filesystem::canonical(work).string();
    char const summary[] = "\nZip  Files: 2      \nTotal Files: 2     Total Good: 1      Total Bad: 1  ";
    run_result const r = run({ "-R" });
    EXPECT_EQ(r.out,
        std::string(no_config) + banner + "Testing '" + w + "/bad.zip'....Bad File.  Status: 9\n"
            + "Testing '" + w + "/sub/a.zip'....Good File.\n" + summary + "\n");
    EXPECT_EQ(r.status, 0);
    // No level is given, and the good file is logged without its verdict, as at level 1. The
    // newline that opens the summary therefore ends that file's line, and no blank line stands
    // between them.
    EXPECT_EQ(log_text(),
        begin_banner + ("Testing '" + w + "/bad.zip'....Bad File.  Status: 9\n") + "Testing '" + w
            + "/sub/a.zip'" + summary + "\n*** End Testing Run ***\n\n");
}

TEST_F(LogTest, RunsAreAppendedAndARunWithoutMatchesHasNoEndBanner)
{
    SKIP_WITHOUT_TOOLS("unzip");
    // Nothing matches yet, so the run writes its begin banner and stops there: no summary, no end
    // banner, status 0. That lone banner must still head the log after the later runs.
    run_result const empty = run({});
    EXPECT_EQ(empty.out, std::string(no_config) + banner);
    EXPECT_EQ(empty.status, 0);
    EXPECT_EQ(log_text(), "*** Begin Testing Run ***\n");

    put_good_zip("good.zip");
    run_result const first = run({});
    EXPECT_EQ(first.out,
        std::string(no_config) + banner
            + "Testing 'good.zip'....Good File.\n"
              "\nZip  Files: 1      \nTotal Files: 1     Total Good: 1      Total Bad: 0  \n");
    // The same name now holds a damaged archive, so the two records in the log differ only by
    // verdict and totals.
    put_bad_zip("good.zip");
    run_result const second = run({});
    EXPECT_EQ(second.out,
        std::string(no_config) + banner
            + "Testing 'good.zip'....Bad File.  Status: 9\n"
              "\nZip  Files: 1      \nTotal Files: 1     Total Good: 0      Total Bad: 1  \n");
    // Three runs give three begin banners but two end banners. The good file's record runs
    // straight into the summary's newline, while the bad file's line has its own newline and so
    // leaves a blank line before the summary.
    EXPECT_EQ(log_text(),
        "*** Begin Testing Run ***\n"
        "*** Begin Testing Run ***\n"
        "Testing 'good.zip'\nZip  Files: 1      \nTotal Files: 1     Total Good: 1      Total Bad: 0  \n"
        "*** End Testing Run ***\n\n"
        "*** Begin Testing Run ***\n"
        "Testing 'good.zip'....Bad File.  Status: 9\n"
        "\nZip  Files: 1      \nTotal Files: 1     Total Good: 0      Total Bad: 1  \n"
        "*** End Testing Run ***\n\n");
}

// Every row starts with an old log, so the final text shows whether it was kept, extended,
// replaced or removed.
TEST_F(LogTest, AppendAndOverwriteSettleTheOldLog)
{
    SKIP_WITHOUT_TOOLS("unzip");
    std::string const old_log = "old record\n";
    std::string const screen
        = "Testing 'bad.zip'....Bad File.  Status: 9\n"
          "\nZip  Files: 1      \nTotal Files: 1     Total Good: 0      Total Bad: 1  \n";
    std::string const record = "*** Begin Testing Run ***\nTesting 'bad.zip'....Bad File.  Status: 9\n"
                               "\nZip  Files: 1      \nTotal Files: 1     Total Good: 0      Total Bad: 1  \n"
                               "*** End Testing Run ***\n\n";
    std::string const conflict
        = "quillex:  Append (-a) and Overwrite (-o) are incompatible options. Exiting.\n";
    // OVERWRITE YES in the configuration conflicts with appending unless -o is given; the conflict
    // ends the run with status 1 and the old log untouched, even at level 0. On the command line
    // the later of -o and -a wins without a conflict. With -o at level 0 the old log is removed
    // and no new one is made, hence nullopt.
    struct {
        char const* name;
        char const* config; // null: no configuration file
        std::vector<std::string> args;
        std::string out; // after the banner
        int status;
        std::optional<std::string> log;
    } const cases[] = {
        { "Default", nullptr, {}, screen, 0, old_log + record },
        { "Overwrite", nullptr, { "-o" }, screen, 0, record },
        { "OverwriteAtLevelZero", nullptr, { "-o", "-l", "0" }, screen, 0, std::nullopt },
        { "LastOptionWins", nullptr, { "-o", "-a" }, screen, 0, old_log + record },
        { "AppendOffStillAppends", "APPEND NO\n", {}, screen, 0, old_log + record },
        { "ConflictKeepsOldLog", "OVERWRITE YES\n", {}, conflict, 1, old_log },
        { "ConflictAtLevelZero", "OVERWRITE YES\nLOGLEVEL 0\n", {}, conflict, 1, old_log },
        { "OptionSettlesConflict", "OVERWRITE YES\n", { "-o" }, screen, 0, record },
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.name);
        fresh();
        put_bad_zip("bad.zip");
        put_file("quillex.log", old_log);
        if (c.config != nullptr)
            put_file("quillex.cfg", c.config);
        run_result const r = run(c.args);
        // The missing-configuration notice comes before the banner only in rows that write no
        // quillex.cfg.
        EXPECT_EQ(r.out, (c.config == nullptr ? std::string(no_config) : std::string()) + banner + c.out);
        EXPECT_EQ(r.err, "");
        EXPECT_EQ(r.status, c.status);
        EXPECT_EQ(log_text(), c.log);
        // No row passes -D, so the damaged archive must survive both completed and refused runs.
        EXPECT_TRUE(exists("bad.zip"));
    }
}

// An unusable log name must stop the run before -D can delete anything. At level 0 the log is not
// opened, so the same bad path does no harm and the run completes.
TEST_F(LogTest, LogThatCannotBeOpenedEndsTheRunBeforeAnyTest)
{
    SKIP_WITHOUT_TOOLS("unzip");
    std::string const cannot_open = "quillex:  Can not open logfile.  Exiting.\n";
    struct {
        char const* name;
        std::vector<std::string> args;
        std::string out; // after the banner
        int status;
    } const cases[] = {
        { "MissingDirectory", { "-D", "-f", "missing/q.log" }, cannot_open, 1 },
        { "NameOfADirectory", { "-D", "-f", "sub" }, cannot_open, 1 },
        { "OverwritingFirst", { "-D", "-o", "-f", "missing/q.log" }, cannot_open, 1 },
        { "NotOpenedAtLevelZero", { "-D", "-l", "0", "-f", "missing/q.log" },
            "Testing 'bad.zip'....Bad File.  Status: 9\n*** Deleting Bad File: 'bad.zip' Status: 9\n"
            "\nZip  Files: 1      \nTotal Files: 1     Total Good: 0      Total Bad: 1       Total Deleted: "
            "1  \n",
            0 },
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.name);
        fresh();
        put_bad_zip("bad.zip");
        put_dir("sub");
        run_result const r = run(c.args);
        EXPECT_EQ(r.out, std::string(no_config) + banner + c.out);
        EXPECT_EQ(r.err, "");
        EXPECT_EQ(r.status, c.status);
        // The directory's contents prove how far the run got: bad.zip is gone only in the row that
        // ends with status 0. Neither set holds a log file, so a stray one would fail the row.
        EXPECT_EQ(snapshot(),
            c.status == 0 ? (std::set<std::string> { "sub" }) : (std::set<std::string> { "bad.zip", "sub" }));
    }
}

// A log name that is not a regular file of its own is refused at once: nothing
// is written through a link, no file is made at a dangling link's target, a
// named pipe cannot hang the run, and -o removes none of them.
TEST_F(LogTest, LogIsNeverOpenedThroughALinkOrASpecialFile)
{
    enum class kind { link, dangling, fifo, device, directory };
    std::string const cannot_open = "quillex:  Can not open logfile.  Exiting.\n";
    struct {
        char const* name;
        kind what; // what work/quillex.log is
        std::vector<std::string> args;
    } const cases[] = {
        { "LinkToFileOutside", kind::link, {} },
        { "LinkToFileOutsideAtLevel2", kind::link, { "-l", "2" } },
        { "LinkToFileOutsideOverwriting", kind::link, { "-o" } },
        { "DanglingLink", kind::dangling, {} },
        { "DanglingLinkOverwriting", kind::dangling, { "-o" } },
        { "NamedPipe", kind::fifo, {} },
        { "NamedPipeOverwriting", kind::fifo, { "-o" } },
        { "DeviceNode", kind::device, {} },
        { "DeviceNodeOverwriting", kind::device, { "-o" } },
        { "DirectoryOverwriting", kind::directory, { "-o" } },
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.name);
        fresh();
        put_bad_zip("bad.zip");
        // The target lies outside work/, so the listing checked below holds only the link and the
        // archive, and the target is checked on its own.
        std::string const outside = root + "/outside.log";
        switch (c.what) {
        case kind::link:
            put_file(outside, "outside\n");
            put_symlink("quillex.log", outside);
            break;
        case kind::dangling:
            put_symlink("quillex.log", outside);
            break;
        case kind::fifo:
            // Opening a pipe for writing normally blocks until a reader appears, and none does
            // here, so a plain open would hang the run.
            ASSERT_EQ(::mkfifo(path("quillex.log").c_str(), 0644), 0);
            break;
        case kind::device:
            // The null device's numbers, under a name of the test's own.
            if (::mknod(path("quillex.log").c_str(), S_IFCHR | 0666, ::makedev(1, 3)) != 0) {
                std::printf("no device node made (%s): row skipped\n", std::strerror(errno));
                // Making a device node usually needs privileges, so failure skips the row instead
                // of failing the test. Inside the switch, continue still acts on the enclosing
                // loop and goes to the next case.
                continue;
            }
            break;
        case kind::directory:
            put_dir("quillex.log");
            break;
        }
        // lstat looks at the log name itself. stat would follow a link, and would fail outright on
        // the dangling one.
        struct stat before;
        ASSERT_EQ(::lstat(path("quillex.log").c_str(), &before), 0);
        // Every row runs with -D, so a run that got as far as testing would delete bad.zip and
        // show up in the listing below.
        std::vector<std::string> args = { "-D" };
        args.insert(args.end(), c.args.begin(), c.args.end());
        run_result const r = run(args);
        EXPECT_EQ(r.out, std::string(no_config) + banner + cannot_open);
        EXPECT_EQ(r.err, "");
        EXPECT_EQ(r.status, 1);
        struct stat after;
        ASSERT_EQ(::lstat(path("quillex.log").c_str(), &after), 0) << "the log name was removed";
        // A changed inode shows that the entry was removed and made again. Inode numbers can be
        // reused, so the file type is compared as well.
        EXPECT_EQ(after.st_ino, before.st_ino);
        EXPECT_EQ(after.st_mode & S_IFMT, before.st_mode & S_IFMT);
        std::vector<std::string> const left = listing();
        EXPECT_EQ(std::set<std::string>(left.begin(), left.end()),
            (std::set<std::string> { "bad.zip", "quillex.log" }));
        if (c.what == kind::link) {
            EXPECT_EQ(read_file(outside), "outside\n");
        }
        if (c.what == kind::dangling) {
            EXPECT_FALSE(exists(outside));
        }
    }
}

// The null device is refused like any other special file, even when named outright with -f; level
// 0 is the way to run without a log.
TEST_F(LogTest, NullDeviceAsTheLogIsRefused)
{
    run_result const r = run({ "-l", "2", "-f", "/dev/null" });
    EXPECT_EQ(r.out, std::string(no_config) + banner + "quillex:  Can not open logfile.  Exiting.\n");
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(r.status, 1);
}

// The old log goes only when it may be removed: a read-only one stays and the run is appended.
TEST_F(LogTest, OverwriteKeepsAReadOnlyLog)
{
    // Root may write to a file despite its read-only mode; for other users the append itself would
    // be denied and the test would prove nothing.
    if (!running_as_root())
        GTEST_SKIP() << "only root can append to a read-only log";
    put_file("quillex.log", "old record\n");
    make_read_only("quillex.log");
    run_result const r = run({ "-o" });
    // No archive is laid out, so the run ends after its begin banner and needs no tester. That
    // banner after the old record shows that -o fell back to appending.
    EXPECT_EQ(r.out, std::string(no_config) + banner);
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(log_text(), "old record\n*** Begin Testing Run ***\n");
}

TEST_F(LogTest, SummaryFieldsAreMinimumWidths)
{
    // Damaged when the name ends in .rar, sound otherwise.
    put_tester("ok", "case \"$1\" in *.rar) exit 2 ;; esac\nexit 0\n");
    // The lines before the first ARCHIVER change the built-in Zip type, which keeps its .zip
    // extension under the long name. Tar has no files here and must be missing from the summary.
    // The upper-case .RAR extension also claims a.rar and b.rar.
    put_file("quillex.cfg",
        "NAME VeryLongArchiveName\nTESTCOMMAND ok\n"
        "ARCHIVER\nNAME Tar\nEXTENSION .TAR\nTESTCOMMAND ok\n"
        "ARCHIVER\nNAME Rar\nEXTENSION .RAR\nTESTCOMMAND ok\n");
    std::map<std::string, std::string> screen;
    std::map<std::string, std::string> logged;
    for (int i = 0; i < 1000; ++i) {
        char name[16];
        // The longest name, "f999.zip", takes 9 bytes with its terminator and fits the buffer.
        std::snprintf(name, sizeof name, "f%03d.zip", i);
        put_file(name, "x");
        screen[name] = "Testing '" + std::string(name) + "'....Good File.\n";
        logged[name] = "Testing '" + std::string(name) + "'";
    }
    for (std::string const name : { "a.rar", "b.rar" }) {
        put_file(name, "x");
        screen[name] = "Testing '" + name + "'....Bad File.  Status: 2\n*** Deleting Bad File: '" + name
            + "' Status: 2\n";
        logged[name] = "Testing '" + name + "'....Bad File.  Status: 2\n*** Deleting Bad File: '" + name
            + "'  Status: 2\n";
    }
    std::string const lines = in_listing_order(screen);
    std::string const log_lines = in_listing_order(logged);
    // Names are padded to 4 characters and counts to 3, followed by a fixed gap. The count 2
    // becomes "2  " plus four spaces, while 1000 overflows its width and still keeps all four, so
    // long values push the text along and are not cut.
    char const summary[] = "\nVeryLongArchiveName Files: 1000    Rar  Files: 2      \n"
                           "Total Files: 1002   Total Good: 1000    Total Bad: 2       Total Deleted: 2  ";

    run_result const r = run({ "-D" });
    // The text runs to more than a thousand lines, so a mismatch is reported as a short excerpt.
    expect_same(r.out, std::string(banner) + lines + summary + "\n");
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(r.status, 0);
    expect_same(
        read_file("quillex.log"), begin_banner + log_lines + summary + "\n*** End Testing Run ***\n\n");
}

// Counters stop at 32767 and then show a plus sign instead of wrapping round.
TEST_F(LogTest, SaturatedCountersShowAPlus)
{
    // Two types claim every name, so each dangling link is counted twice and
    // skipped without running a tester; 32768 of them fill both counts and the total.
    put_file("quillex.cfg", "ARCHIVER\nNAME Zap\nEXTENSION .ZIP\nTESTCOMMAND unzip -t\n");
    std::map<std::string, std::string> lines;
    // One link more than the limit: each type would reach 32768 and the total 65536, so all three
    // must show "32767+".
    for (int i = 0; i < 32768; ++i) {
        char name[16];
        std::snprintf(name, sizeof name, "d%05d.zip", i);
        put_symlink(name, "missing");
        std::string const line = "Testing '" + std::string(name) + "'....File locked or in use. Skipping.\n";
        // Both types report the same link one after the other, so its line stands twice in a row.
        lines[name] = line + line;
    }
    std::string const expected = std::string(banner) + in_listing_order(lines)
        + "\nZip  Files: 32767+    Zap  Files: 32767+    \n"
          "Total Files: 32767+   Total Good: 0      Total Bad: 0  \n";
    // Level 0 keeps the run from writing a log, since only the screen counts are of interest here.
    run_result const r = run({ "-l", "0" });
    expect_same(r.out, expected);
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(r.status, 0);
}

} // namespace
