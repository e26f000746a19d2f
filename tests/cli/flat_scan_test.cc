// One directory tested with the real unzip and with fake testers.
#include "cli_support.h"

#include <sys/stat.h>

#include <map>
#include <string>

namespace {

class FlatScanTest : public cli_test { };

TEST_F(FlatScanTest, RealUnzipJudgesEveryMatchingName)
{
    SKIP_WITHOUT_TOOLS("unzip");
    put_good_zip("good.zip");
    put_bad_zip("bad.ZIP");
    put_good_zip("UPPER.ZIP");
    // The type's extension is sought inside the file's last extension, ignoring case: ".zip" is
    // found in ".zipx" and ".ZIP" but not in ".bak", so kept.zip.bak is not tested.
    put_good_zip("wide.zipx");
    put_good_zip("kept.zip.bak");
    put_good_zip("plain");
    put_dir("old.zip");
    std::string const lines = in_listing_order({
        { "good.zip", "Testing 'good.zip'....Good File.\n" },
        { "bad.ZIP", "Testing 'bad.ZIP'....Bad File.  Status: 9\n" },
        { "UPPER.ZIP", "Testing 'UPPER.ZIP'....Good File.\n" },
        { "wide.zipx", "Testing 'wide.zipx'....Good File.\n" },
        { "old.zip", "Testing 'old.zip'....File locked or in use. Skipping.\n" },
    });
    run_result const r = run({ "-l", "0" });
    // The directory old.zip counts as a file but gets no verdict: 5 files are 3 good, 1 bad and 1
    // skipped. Without -D the summary has no Total Deleted.
    EXPECT_EQ(r.out,
        std::string(no_config) + banner + lines
            + "\nZip  Files: 5      \nTotal Files: 5     Total Good: 3      Total Bad: 1  \n");
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(snapshot(),
        (std::set<std::string> {
            "good.zip", "bad.ZIP", "UPPER.ZIP", "wide.zipx", "kept.zip.bak", "plain", "old.zip" }));
}

TEST_F(FlatScanTest, DeleteRemovesDamagedArchivesAndReportsAReadOnlyOneAsFailed)
{
    SKIP_WITHOUT_TOOLS("unzip");
    put_good_zip("good.zip");
    put_bad_zip("bad.zip");
    put_bad_zip("locked.zip");
    // bad.zip is removed from the same directory, so it is the file's own read-only state that
    // stops the removal. The Deleting line is printed before the attempt, and the failure follows
    // it as a third line.
    make_read_only("locked.zip");
    std::string const lines = in_listing_order({
        { "good.zip", "Testing 'good.zip'....Good File.\n" },
        { "bad.zip",
            "Testing 'bad.zip'....Bad File.  Status: 9\n*** Deleting Bad File: 'bad.zip' Status: 9\n" },
        { "locked.zip",
            "Testing 'locked.zip'....Bad File.  Status: 9\n*** Deleting Bad File: 'locked.zip' Status: 9\n"
            "*** Delete Failed: 'locked.zip'  Permission denied\n" },
    });
    run_result const r = run({ "-D", "-l", "0" });
    // Only the file that is gone counts as deleted.
    EXPECT_EQ(r.out,
        std::string(no_config) + banner + lines
            + "\nZip  Files: 3      \nTotal Files: 3     Total Good: 1      Total Bad: 2       Total "
              "Deleted: 1  \n");
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(snapshot(), (std::set<std::string> { "good.zip", "locked.zip" }));
}

TEST_F(FlatScanTest, PatternCharactersNeverMakeTheTesterJudgeAnotherFile)
{
    SKIP_WITHOUT_TOOLS("unzip");
    // unzip reads "a[1].zip" as a pattern that matches "a1.zip".
    put_good_zip("a[1].zip");
    // The damaged neighbour is the bait: if unzip expanded "a[1].zip", it would judge a1.zip,
    // answer 9 and get the sound file deleted. bb.zip does the same for "b*.zip".
    put_bad_zip("a1.zip");
    put_good_zip("b*.zip");
    put_good_zip("c?.zip");
    put_bad_zip("bb.zip");
    std::string const lines = in_listing_order({
        { "a[1].zip", "Testing 'a[1].zip'....Good File.\n" },
        { "a1.zip", "Testing 'a1.zip'....Bad File.  Status: 9\n*** Deleting Bad File: 'a1.zip' Status: 9\n" },
        { "b*.zip", "Testing 'b*.zip'....Good File.\n" },
        { "c?.zip", "Testing 'c?.zip'....Good File.\n" },
        { "bb.zip", "Testing 'bb.zip'....Bad File.  Status: 9\n*** Deleting Bad File: 'bb.zip' Status: 9\n" },
    });
    // TMPDIR puts the run's link directory under root, where the last check can count it: root
    // holds three entries without it, and a leftover would be a fourth.
    run_result const r = run({ "-D", "-l", "0" }, { { "TMPDIR", root } });
    EXPECT_EQ(r.out,
        std::string(no_config) + banner + lines
            + "\nZip  Files: 5      \nTotal Files: 5     Total Good: 3      Total Bad: 2       Total "
              "Deleted: 2  \n");
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(snapshot(), (std::set<std::string> { "a[1].zip", "b*.zip", "c?.zip" }));
    // The private link directory is gone at the end of the run.
    EXPECT_EQ(listing(root).size(), 3u);
}

TEST_F(FlatScanTest, HostileNamesReachTheTesterAsOneUnchangedArgument)
{
    // printf repeats its format for each argument, so the bar and newline mark where one ends, and
    // a name split into words would show as extra entries. The ">>" gathers the calls of the whole
    // run in order.
    put_tester("unzip", "printf '%s|\\n' \"$@\" >> '" + root + "/args'\n");
    std::vector<std::string> const names = { "it's.zip", "$(touch pwned).zip", "`touch pwned`.zip",
        "a b;c&d|e.zip", "\"q\".zip", "-rf.zip", "back\\slash.zip", "new\nline.zip" };
    std::map<std::string, std::string> lines;
    std::map<std::string, std::string> args;
    for (std::string const& name : names) {
        put_file(name, "x");
        std::string shown = name;
        if (shown == "new\nline.zip")
            shown = "new?line.zip"; // a name cannot start a line of its own
        lines[name] = "Testing '" + shown + "'....Good File.\n";
        // The tester reaches the entry through the directory that was listed.
        args[name] = "-t|\n/proc/self/fd/3/" + name + "|\n";
    }
    run_result const r = run({ "-l", "0" });
    EXPECT_EQ(r.out,
        std::string(no_config) + banner + in_listing_order(lines)
            + "\nZip  Files: 8      \nTotal Files: 8     Total Good: 8      Total Bad: 0  \n");
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(read_file(root + "/args"), in_listing_order(args));
    EXPECT_FALSE(exists("pwned"));
    EXPECT_FALSE(exists(root + "/pwned"));
}

TEST_F(FlatScanTest, NoVerdictNoDeletion)
{
    // Statuses that say nothing about the archive keep it; real damage removes it.
    struct {
        char const* name;
        std::string tester;
        // Added to the run's environment. COMSPEC names the shell that runs the test command, so
        // the row with a missing path keeps the archive although its tester would exit with 2.
        std::map<std::string, std::string> env;
        // The status quillex reports. A signal shows as 128 plus its number, so kill -9 gives 137
        // and kill -15 gives 143; -1 means the shell itself could not be started.
        int status;
        bool deleted;
    } const cases[] = {
        { "Damage", "exit 2\n", {}, 2, true },
        { "TesterNotFound", "exec no-such-program\n", {}, 127, false },
        { "TesterNotRunnable", "exit 126\n", {}, 126, false },
        { "TesterKilledShellWaited", "sh -c 'kill -9 $$'\n", {}, 137, false },
        { "TesterKilledItself", "kill -15 $$\n", {}, 143, false },
        { "NoInterpreter", "exit 2\n", { { "COMSPEC", "/no/such/shell" } }, -1, false },
        { "UnsupportedMethod", "exit 81\n", {}, 81, false },
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.name);
        fresh();
        // Under the name unzip, status 2 means damage, so the first row proves that this setup can
        // delete and that the other rows are kept because of how their tester ended.
        put_tester("unzip", c.tester);
        put_good_zip("x.zip");
        std::string const verdict
            = "Testing 'x.zip'....Bad File.  Status: " + std::to_string(c.status) + "\n";
        std::string const action = c.deleted
            ? "*** Deleting Bad File: 'x.zip' Status: " + std::to_string(c.status) + "\n"
            : "*** Keeping Bad File: 'x.zip' Status: " + std::to_string(c.status) + "\n";
        run_result const r = run({ "-D", "-l", "0" }, c.env);
        EXPECT_EQ(r.out,
            std::string(no_config) + banner + verdict + action
                + "\nZip  Files: 1      \nTotal Files: 1     Total Good: 0      Total Bad: 1       Total "
                  "Deleted: "
                + (c.deleted ? "1" : "0") + "  \n");
        EXPECT_EQ(r.status, 0);
        EXPECT_EQ(exists("x.zip"), !c.deleted);
    }
}

TEST_F(FlatScanTest, UndecodableMethodIsBadButKept)
{
    SKIP_WITHOUT_TOOLS("unzip");
    // The real unzip answers 81 for a compression method it does not support, which ties the
    // fake's 81 in the table above to what the program does.
    put_file("lzma.zip", read_file(std::string(QUILLEX_TEST_DATA) + "/lzma.zip"));
    run_result const r = run({ "-D", "-l", "0" });
    EXPECT_EQ(r.out,
        std::string(no_config) + banner
            + "Testing 'lzma.zip'....Bad File.  Status: 81\n*** Keeping Bad File: 'lzma.zip' Status: 81\n"
              "\nZip  Files: 1      \nTotal Files: 1     Total Good: 0      Total Bad: 1       Total "
              "Deleted: 0  \n");
    EXPECT_TRUE(exists("lzma.zip"));
}

TEST_F(FlatScanTest, TestDirectoryNamedByTShowsBareNamesAndTestsThroughTheHeldDirectory)
{
    put_tester("unzip", "printf '%s\\n' \"$2\" > '" + root + "/args'\n");
    put_dir("sub");
    put_file("sub/x.zip", "x");
    run_result const r = run({ "-t", "sub", "-l", "0" });
    EXPECT_EQ(r.out,
        std::string(no_config) + banner
            + "Testing 'x.zip'....Good File.\n"
              "\nZip  Files: 1      \nTotal Files: 1     Total Good: 1      Total Bad: 0  \n");
    // The path goes through the directory held open as descriptor 3, so it still reaches the
    // listed directory if sub is renamed. The tester must inherit that descriptor, as /proc/self
    // is the process that opens the path.
    EXPECT_EQ(read_file(root + "/args"), "/proc/self/fd/3/x.zip\n");
}

TEST_F(FlatScanTest, MissingTestDirectoryEndsTheRunBeforeAnyTest)
{
    // The notice and the banner still appear, but no summary does, and the error shows the name
    // with a slash added.
    run_result const r = run({ "-t", "missing", "-l", "0" });
    EXPECT_EQ(r.out, std::string(no_config) + banner);
    EXPECT_EQ(r.err, "missing/: No such file or directory\n");
    EXPECT_EQ(r.status, 1);
}

TEST_F(FlatScanTest, DirectoryThatCannotBeEnteredIsNeverTested)
{
    // Root ignores permission bits, so mode 0444 would not stop it. For other users that mode lets
    // the names in sub be read but no entry be opened.
    if (running_as_root())
        GTEST_SKIP() << "root enters any directory";
    put_dir("sub");
    put_bad_zip("sub/x.zip");
    ::chmod(path("sub").c_str(), 0444);
    run_result const r = run({ "-t", "sub", "-D", "-l", "0" });
    EXPECT_EQ(r.out, std::string(no_config) + banner);
    EXPECT_EQ(r.err, "sub/: Permission denied\n");
    EXPECT_EQ(r.status, 1);
    ::chmod(path("sub").c_str(), 0755);
    // Looking up x.zip needs search permission on sub, so the mode is restored first.
    EXPECT_TRUE(exists("sub/x.zip"));
}

} // namespace

namespace {

TEST_F(FlatScanTest, TesterPlantedAmongTheArchivesNeverRuns)
{
    if (running_as_root())
        GTEST_SKIP() << "root reads any directory";
    // The starting directory can be searched but not read; testers must still run there.
    put_dir("coll");
    put_good_zip("coll/a.zip");
    // The planted script exits with 2, a damage code for unzip, so running it would delete a.zip
    // as well as leave planted-ran.
    put_file("coll/unzip", "#!/bin/sh\ntouch planted-ran\nexit 2\n");
    ::chmod(path("coll/unzip").c_str(), 0755);
    put_tester("unzip", "exit 0\n");
    ::chmod(work.c_str(), 0333);
    // PATH begins with ".", which means the tester's working directory. Run from coll, the planted
    // unzip would be found ahead of the one in bin.
    run_result const r = run({ "-t", "coll", "-D", "-l", "0" }, { { "PATH", ".:" + bin } });
    ::chmod(work.c_str(), 0755);
    EXPECT_EQ(r.out,
        std::string(no_config) + banner
            + "Testing 'a.zip'....Good File.\n"
              "\nZip  Files: 1      \nTotal Files: 1     Total Good: 1      Total Bad: 0       Total "
              "Deleted: 0  \n");
    EXPECT_TRUE(exists("coll/a.zip"));
    EXPECT_FALSE(exists("coll/planted-ran"));
}

} // namespace
