// -m and QUARANTINE: removal moves a bad file into the place instead of
// deleting it, under its path relative to the test directory, never over a
// file that is there already, and never when the deletion rule keeps it.
#include "cli_support.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <functional>
#include <set>
#include <string>
#include <vector>

namespace {

namespace fs = std::filesystem;

// Named ahead of its definition because expect_case, declared in the class below, takes the row by
// reference.
struct quarantine_case;

// Most checks here go through expect_case, one table row at a time. Tests that need more than a
// row can say, such as a place on another file system, call run themselves and share only
// bad_zip_bytes and totals.
class QuarantineTest : public cli_test {
protected:
    // The bytes that put_bad_zip writes, from a copy outside work/.
    std::string bad_zip_bytes()
    {
        // The copy lies beside work/, so snapshot() does not list it and no run that tests work/
        // can find it. It is written anew on each call, which relies on put_bad_zip giving the
        // same bytes each time.
        put_bad_zip(root + "/cut.zip");
        return read_file(root + "/cut.zip");
    }

    // The totals line of a run that moves its bad files.
    static std::string totals(int files, int good, int bad, int moved)
    {
        // The leading :: is needed: inside the class the plain name finds this four-argument
        // member, which hides the shared function, and a call with five arguments would not
        // compile.
        return ::totals(files, good, bad, moved, "Moved");
    }

    // Runs the case c in a fresh directory and checks all it leaves.
    void expect_case(quarantine_case const& c);
};

// Rows fill the members by position, so a new member belongs at the end with a default; anywhere
// else it shifts the values of the rows in both tables. made, err and status have defaults, and
// rows leave them out when nothing differs.
struct quarantine_case {
    char const* name;
    // Runs only after fresh() has made the row's directory. Building the table therefore touches
    // no files, and one row's layout cannot leak into the next.
    std::function<void()> lay_out;
    std::vector<std::string> args;
    std::string out; // after the notice and the banner; "@" is work/
    // With an empty string the log is not read, but a log written against -l 0 still fails the
    // row, because left does not name quillex.log.
    std::string log; // the whole log; empty: the run has -l 0
    // Compared as an exact set, so a stray temporary file or an unexpected directory fails the row
    // just as a missing file does. Directories are listed by themselves, not only through the
    // files in them.
    std::set<std::string> left; // everything in work/ afterwards
    // Names where the damaged bytes must be found whole, whether the file was moved or stayed.
    // Each of them has to appear in left as well.
    std::vector<std::string> cut; // files in work/ afterwards that hold the cut zip
    std::vector<std::string> made = {}; // directories the run made below the place
    std::string err = "";
    // The rows of both tables leave this at 0: a bad file, a kept file and even a failed move do
    // not change the exit status by themselves.
    int status = 0;
};

// The count per type, printed between the lines for the files and the totals. The trailing spaces
// are part of the output. A row with a second type spells this line out itself, as
// SecondTypeFindsItGone does.
std::string const one_zip = "\nZip  Files: 1      \n";

// Lays out the files, runs the program once, then compares screen, errors, status, directory,
// bytes, log and modes. The comparisons are EXPECTs, so one run of a broken row shows all its
// differences together.
void QuarantineTest::expect_case(quarantine_case const& c)
{
    // The rows share the lines below, so without the name a failure would not tell which row it
    // came from.
    SCOPED_TRACE(c.name);
    fresh();
    c.lay_out();
    // Must come after lay_out, which may write quillex.cfg: the notice is expected only when there
    // is no configuration. A row that writes one expects the screen to start with the banner.
    std::string const notice = exists("quillex.cfg") ? "" : no_config;
    run_result const r = run(c.args);
    EXPECT_EQ(r.out, notice + banner + at_work(c.out));
    EXPECT_EQ(r.err, c.err);
    EXPECT_EQ(r.status, c.status);
    EXPECT_EQ(snapshot(), c.left);
    for (std::string const& name : c.cut)
        EXPECT_EQ(read_file(name), bad_zip_bytes()) << name;
    if (!c.log.empty()) {
        EXPECT_EQ(read_file("quillex.log"), at_work(c.log));
    }
    // The directories made below the place are the owner's alone.
    for (std::string const& dir : c.made) {
        // Without a successful stat the mode below would be read from an unset struct, hence the
        // ASSERT.
        struct stat st;
        ASSERT_EQ(::stat(path(dir).c_str(), &st), 0) << dir;
        // The mask drops the file type bits. A plain mkdir with mode 0777 under the usual umask
        // 022 would give 0755 and fail here.
        EXPECT_EQ(st.st_mode & 0777, 0700u) << dir;
    }
}

// The rows also fix what turns removal on: -m does by itself, while QUARANTINE needs -D or DELETE
// yes beside it, and -d turns it off again even when -m is given.
TEST_F(QuarantineTest, BadFilesAreMovedUnderTheirRelativePaths)
{
    // The expected status 9 comes from the real unzip reading the cut zip, so the rows mean
    // nothing without it.
    SKIP_WITHOUT_TOOLS("unzip");
    // Screen and log lines are not the same text: before "Status:" the moving and keeping lines
    // have one space on the screen and two in the log. Copying one into the other breaks a row.
    quarantine_case const cases[] = {
        { "MovedIntoThePlace",
            [this] {
                put_bad_zip("x.zip");
                put_dir("q");
            },
            { "-m", "q" },
            "Testing 'x.zip'....Bad File.  Status: 9\n"
            "*** Moving Bad File: 'x.zip' to 'q/x.zip' Status: 9\n"
                + one_zip + totals(1, 0, 1, 1),
            log_begin
                + "Testing 'x.zip'....Bad File.  Status: 9\n"
                  "*** Moving Bad File: 'x.zip' to 'q/x.zip'  Status: 9\n"
                + one_zip + totals(1, 0, 1, 1) + log_end,
            { "q", "q/x.zip", "quillex.log" }, { "q/x.zip" } },
        // The place is shown as given, with one "/" after it.
        { "PlaceEndingInASlash",
            [this] {
                put_bad_zip("x.zip");
                put_dir("q");
            },
            { "-l", "0", "-m", "q/" },
            "Testing 'x.zip'....Bad File.  Status: 9\n"
            "*** Moving Bad File: 'x.zip' to 'q/x.zip' Status: 9\n"
                + one_zip + totals(1, 0, 1, 1),
            "", { "q", "q/x.zip" }, { "q/x.zip" } },
        { "TakenNamesAreNeverReplaced",
            [this] {
                put_bad_zip("x.zip");
                put_dir("q");
                // With x.zip and x.zip.1 both taken, the run has to count on to x.zip.2. A single
                // taken name would not show that it tries more than one number.
                put_file("q/x.zip", "first");
                put_file("q/x.zip.1", "second");
            },
            { "-l", "0", "-m", "q" },
            "Testing 'x.zip'....Bad File.  Status: 9\n"
            "*** Moving Bad File: 'x.zip' to 'q/x.zip.2' Status: 9\n"
                + one_zip + totals(1, 0, 1, 1),
            "", { "q", "q/x.zip", "q/x.zip.1", "q/x.zip.2" }, { "q/x.zip.2" } },
        { "ConfiguredPlaceWithDeleteYes",
            [this] {
                put_bad_zip("x.zip");
                put_dir("q");
                // DELETE yes turns removal on, and the place changes what removal does: the line
                // says "Moving" and the file survives in q.
                put_file("quillex.cfg", "QUARANTINE q\nDELETE yes\n");
            },
            { "-l", "0" },
            "Testing 'x.zip'....Bad File.  Status: 9\n"
            "*** Moving Bad File: 'x.zip' to 'q/x.zip' Status: 9\n"
                + one_zip + totals(1, 0, 1, 1),
            "", { "q", "q/x.zip", "quillex.cfg" }, { "q/x.zip" } },
        { "ConfiguredPlaceWithMinusD",
            [this] {
                put_bad_zip("x.zip");
                put_dir("q");
                // Here the removal comes from the command line and the place from the
                // configuration, so the two sources have to be combined.
                put_file("quillex.cfg", "QUARANTINE q\n");
            },
            { "-l", "0", "-D" },
            "Testing 'x.zip'....Bad File.  Status: 9\n"
            "*** Moving Bad File: 'x.zip' to 'q/x.zip' Status: 9\n"
                + one_zip + totals(1, 0, 1, 1),
            "", { "q", "q/x.zip", "quillex.cfg" }, { "q/x.zip" } },
        // A byte below 32 is shown as "?" in both names; the file keeps its name.
        { "ControlByteInTheName",
            [this] {
                // The newline is byte 10. Shown raw, it would split the message over two lines.
                put_bad_zip("a\nb.zip");
                put_dir("q");
            },
            { "-l", "0", "-m", "q" },
            "Testing 'a?b.zip'....Bad File.  Status: 9\n"
            "*** Moving Bad File: 'a?b.zip' to 'q/a?b.zip' Status: 9\n"
                + one_zip + totals(1, 0, 1, 1),
            "", { "q", "q/a\nb.zip" }, { "q/a\nb.zip" } },
        // Missing directories are made below the place; the walk never enters
        // the place, so the bad zip already in it is not tested again.
        { "TreeKeepsThePathBelowTheTestDirectory",
            [this] {
                // The test directory is coll, so the path kept is a/b/x.zip and both q/a and q/a/b
                // have to be made. The first name in the moving line is the bare file name, while
                // the target is the full path below the place as it was given.
                put_dir("coll/a/b");
                put_bad_zip("coll/a/b/x.zip");
                put_dir("coll/q");
                // If the walk entered the place, this zip would be tested too and the totals would
                // say two files instead of one.
                put_bad_zip("coll/q/old.zip");
            },
            { "-R", "-t", "coll", "-m", "coll/q" },
            "Testing '@/coll/a/b/x.zip'....Bad File.  Status: 9\n"
            "*** Moving Bad File: 'x.zip' to 'coll/q/a/b/x.zip' Status: 9\n"
                + one_zip + totals(1, 0, 1, 1),
            log_begin
                + "Testing '@/coll/a/b/x.zip'....Bad File.  Status: 9\n"
                  "*** Moving Bad File: 'x.zip' to 'coll/q/a/b/x.zip'  Status: 9\n"
                + one_zip + totals(1, 0, 1, 1) + log_end,
            { "coll", "coll/a", "coll/a/b", "coll/q", "coll/q/old.zip", "coll/q/a", "coll/q/a/b",
                "coll/q/a/b/x.zip", "quillex.log" },
            { "coll/q/old.zip", "coll/q/a/b/x.zip" }, { "coll/q/a", "coll/q/a/b" } },
        // The place is known by what it is, not by how it is spelled.
        { "PlaceInsideTheTreeSpelledAnotherWay",
            [this] {
                put_dir("coll/a");
                put_bad_zip("coll/a/x.zip");
                put_dir("coll/q");
                put_bad_zip("coll/q/old.zip");
                // The link lies outside work/, so the snapshot does not list it. A comparison of
                // the strings "../qlink" and "coll/q" would miss that they are the same directory,
                // and old.zip would then be tested and moved.
                put_symlink(root + "/qlink", work + "/coll/q");
            },
            { "-l", "0", "-R", "-t", "coll", "-m", "../qlink" },
            "Testing '@/coll/a/x.zip'....Bad File.  Status: 9\n"
            "*** Moving Bad File: 'x.zip' to '../qlink/a/x.zip' Status: 9\n"
                + one_zip + totals(1, 0, 1, 1),
            "", { "coll", "coll/a", "coll/q", "coll/q/old.zip", "coll/q/a", "coll/q/a/x.zip" },
            { "coll/q/old.zip", "coll/q/a/x.zip" } },
        // Without removal the place is no error and no move, but still not walked.
        { "PlaceInsideTheTreeWithoutRemoval",
            [this] {
                // With -d the totals line has no "Total Moved" part at all, instead of one that
                // says 0. That is why this row and the next two write the line out and do not call
                // totals().
                put_dir("coll/a");
                put_bad_zip("coll/a/x.zip");
                put_dir("coll/q");
                put_bad_zip("coll/q/old.zip");
            },
            { "-l", "0", "-R", "-t", "coll", "-m", "coll/q", "-d" },
            "Testing '@/coll/a/x.zip'....Bad File.  Status: 9\n" + one_zip
                + "Total Files: 1     Total Good: 0      Total Bad: 1  \n",
            "", { "coll", "coll/a", "coll/a/x.zip", "coll/q", "coll/q/old.zip" },
            { "coll/a/x.zip", "coll/q/old.zip" } },
        { "MissingPlaceWithoutRemovalIsNoError", [this] { put_bad_zip("x.zip"); },
            { "-l", "0", "-m", "nowhere", "-d" },
            "Testing 'x.zip'....Bad File.  Status: 9\n" + one_zip
                + "Total Files: 1     Total Good: 0      Total Bad: 1  \n",
            "", { "x.zip" }, { "x.zip" } },
        { "ConfiguredPlaceAloneRemovesNothing",
            [this] {
                // The same configuration as in ConfiguredPlaceWithMinusD, but without -D: the file
                // is reported as bad and stays, with no moving or keeping line.
                put_bad_zip("x.zip");
                put_dir("q");
                put_file("quillex.cfg", "QUARANTINE q\n");
            },
            { "-l", "0" },
            "Testing 'x.zip'....Bad File.  Status: 9\n" + one_zip
                + "Total Files: 1     Total Good: 0      Total Bad: 1  \n",
            "", { "q", "quillex.cfg", "x.zip" }, { "x.zip" } },
    };
    for (auto const& c : cases)
        expect_case(c);
}

// Removal is on in each row through -m, so the totals line always has its "Moved" part, even at 0.
// What varies is the reason why the file, or a second attempt at it, is not moved.
TEST_F(QuarantineTest, WhatTheDeletionRuleKeepsOrAFailedMoveStaysWhereItWas)
{
    SKIP_WITHOUT_TOOLS("unzip");
    quarantine_case const cases[] = {
        // unzip's 81 is a method it cannot decode, not damage.
        { "StatusThatIsNoDamage",
            [this] {
                // The script answers 81 for whatever it is given, so the verdict rests on the
                // status alone. The zip itself is whole, which is why the row names no cut file.
                put_tester("unzip", "exit 81\n");
                put_good_zip("x.zip");
                put_dir("q");
            },
            { "-m", "q" },
            "Testing 'x.zip'....Bad File.  Status: 81\n"
            "*** Keeping Bad File: 'x.zip' Status: 81\n"
                + one_zip + totals(1, 0, 1, 0),
            log_begin
                + "Testing 'x.zip'....Bad File.  Status: 81\n"
                  "*** Keeping Bad File: 'x.zip'  Status: 81\n"
                + one_zip + totals(1, 0, 1, 0) + log_end,
            { "q", "quillex.log", "x.zip" }, {} },
        // .ZIP claims x.zipx by a substring: another format's verdict.
        { "ExtensionMatchedOnlyInPart",
            [this] {
                // Status 9 would be reason enough to move a file named x.zip. Here the extension
                // alone makes the difference between "Keeping" and "Moving".
                put_bad_zip("x.zipx");
                put_dir("q");
            },
            { "-l", "0", "-m", "q" },
            "Testing 'x.zipx'....Bad File.  Status: 9\n"
            "*** Keeping Bad File: 'x.zipx' Status: 9\n"
                + one_zip + totals(1, 0, 1, 0),
            "", { "q", "x.zipx" }, { "x.zipx" } },
        { "GoodFileStays",
            [this] {
                put_good_zip("x.zip");
                put_dir("q");
            },
            { "-l", "0", "-m", "q" }, "Testing 'x.zip'....Good File.\n" + one_zip + totals(1, 1, 0, 0), "",
            { "q", "x.zip" }, {} },
        // Once moved, the file is gone for the next type of the same entry.
        { "SecondTypeFindsItGone",
            [this] {
                put_bad_zip("x.zip");
                put_dir("q");
                // The added type claims .ZIP as well, so x.zip is tested twice. The second try
                // finds nothing to open and is reported as locked, which counts as a file but
                // neither as good nor as bad: 2 files, 0 good, 1 bad, 1 moved.
                put_file("quillex.cfg", "ARCHIVER\nNAME Again\nEXTENSION .ZIP\nTESTCOMMAND unzip -t\n");
            },
            { "-l", "0", "-m", "q" },
            "Testing 'x.zip'....Bad File.  Status: 9\n"
            "*** Moving Bad File: 'x.zip' to 'q/x.zip' Status: 9\n"
            "Testing 'x.zip'....File locked or in use. Skipping.\n"
            "\nZip  Files: 1      Again Files: 1      \n"
                + totals(2, 0, 1, 1),
            "", { "q", "q/x.zip", "quillex.cfg" }, { "q/x.zip" } },
        // The owner write bit decides, for root too.
        { "ReadOnlyFile",
            [this] {
                put_bad_zip("x.zip");
                // A rename needs write permission on the directories, not on the file, so the
                // system alone would let this move through. The refusal has to come from the
                // program's own look at the mode. The move is announced first and then reported as
                // failed, and the count of moved files stays 0.
                make_read_only("x.zip");
                put_dir("q");
            },
            { "-m", "q" },
            "Testing 'x.zip'....Bad File.  Status: 9\n"
            "*** Moving Bad File: 'x.zip' to 'q/x.zip' Status: 9\n"
            "*** Move Failed: 'x.zip'  Permission denied\n"
                + one_zip + totals(1, 0, 1, 0),
            log_begin
                + "Testing 'x.zip'....Bad File.  Status: 9\n"
                  "*** Moving Bad File: 'x.zip' to 'q/x.zip'  Status: 9\n"
                  "*** Move Failed: 'x.zip'  Permission denied\n"
                + one_zip + totals(1, 0, 1, 0) + log_end,
            { "q", "quillex.log", "x.zip" }, { "x.zip" } },
        // The directory for the file cannot be made below the place.
        { "PathBelowThePlaceIsAFile",
            [this] {
                put_dir("coll/a");
                put_bad_zip("coll/a/x.zip");
                put_dir("q");
                // The target q/a/x.zip needs a directory q/a, and a file has that name. The run
                // must neither replace q/a nor lose x.zip, and it still ends normally with its
                // totals.
                put_file("q/a", "in the way");
            },
            { "-l", "0", "-R", "-t", "coll", "-m", "q" },
            "Testing '@/coll/a/x.zip'....Bad File.  Status: 9\n"
            "*** Moving Bad File: 'x.zip' to 'q/a/x.zip' Status: 9\n"
            "*** Move Failed: 'x.zip'  Not a directory\n"
                + one_zip + totals(1, 0, 1, 0),
            "", { "coll", "coll/a", "coll/a/x.zip", "q", "q/a" }, { "coll/a/x.zip" } },
    };
    for (auto const& c : cases)
        expect_case(c);
}

// A place that cannot be used must stop the run while nothing has been touched yet. Each row
// therefore ends with status 1, x.zip still holding its bytes, and a log that was begun but never
// closed.
TEST_F(QuarantineTest, PlaceThatIsNoDirectoryEndsTheRunBeforeAnyTest)
{
    struct {
        char const* name;
        // A null pointer means that no quillex.cfg is written, and the notice about the missing
        // configuration is then expected on the screen.
        char const* config;
        std::vector<std::string> args;
        std::string out; // after the notice (when no configuration) and the banner
        std::string err;
    } const cases[] = {
        { "Missing", nullptr, { "-m", "nowhere" }, "",
            "quillex: Quarantine 'nowhere': No such file or directory\n" },
        { "AFile", nullptr, { "-m", "x.zip" }, "", "quillex: Quarantine 'x.zip': Not a directory\n" },
        { "ConfiguredWithDelete", "QUARANTINE nowhere\nDELETE yes\n", {}, "",
            "quillex: Quarantine 'nowhere': No such file or directory\n" },
        // The test command is checked first.
        { "AfterTheCommandCheck", "TESTCOMMAND missing-tester -t\n", { "-m", "nowhere" },
            "Error: 'missing-tester' not recognized as an operable command.  Exiting.\n", "" },
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.name);
        fresh();
        put_bad_zip("x.zip");
        if (c.config != nullptr)
            put_file("quillex.cfg", c.config);
        run_result const r = run(c.args);
        EXPECT_EQ(r.out, (c.config == nullptr ? std::string(no_config) : std::string()) + banner + c.out);
        EXPECT_EQ(r.err, c.err);
        EXPECT_EQ(r.status, 1);
        EXPECT_EQ(read_file("x.zip"), bad_zip_bytes());
        // The log holds its opening and nothing more: no test line, which shows that no file was
        // tried, and no closing line.
        EXPECT_EQ(read_file("quillex.log"), log_begin);
    }
}

// A rename cannot cross file systems, so here the move has to be a copy followed by a removal.
// What a rename keeps for free, namely bytes, mode and modification time, is checked one by one.
TEST_F(QuarantineTest, AcrossFileSystemsTheFileIsCopiedWhole)
{
    SKIP_WITHOUT_TOOLS("unzip");
    // /dev/shm is a memory file system on most Linux systems.
    std::string templ = "/dev/shm/quillex-place-XXXXXX";
    struct stat shm, here;
    // Equal device numbers mean one file system, where a plain rename would succeed and the test
    // would show nothing about copying.
    if (::stat("/dev/shm", &shm) != 0 || ::stat(work.c_str(), &here) != 0 || shm.st_dev == here.st_dev)
        GTEST_SKIP() << "/dev/shm is missing or on the same file system as " << work;
    // mkdtemp writes the chosen name over the X's in the buffer, so templ must not be const and
    // place is taken from it only afterwards.
    ASSERT_NE(::mkdtemp(templ.data()), nullptr) << std::strerror(errno);
    std::string const place = templ;
    // An ASSERT that fails returns from the test at once, so the clean-up sits in a destructor.
    // The error_code form of remove_all keeps a failed removal from throwing out of it.
    struct remove_place {
        std::string dir;
        ~remove_place()
        {
            std::error_code ec;
            fs::remove_all(dir, ec);
        }
    } const cleanup { place };

    put_dir("coll/a");
    put_bad_zip("coll/a/x.zip");
    // 0640 is neither the 0600 usual for temporary files nor the 0644 that a new file gets under
    // umask 022, so a copy does not end up with it by accident.
    ASSERT_EQ(::chmod(path("coll/a/x.zip").c_str(), 0640), 0);
    // utimensat takes the access time first and the modification time second; only the second is
    // checked below. Its nanoseconds are not zero, so a copy that keeps whole seconds only would
    // fail.
    struct timespec const times[2] = { { 1000000000, 0 }, { 978307200, 123456789 } };
    ASSERT_EQ(::utimensat(AT_FDCWD, path("coll/a/x.zip").c_str(), times, 0), 0);
    // The target directory and name exist already, so the copy also has to find a free name. The
    // moved file is expected as x.zip.1.
    ASSERT_EQ(::mkdir((place + "/a").c_str(), 0755), 0);
    put_file(place + "/a/x.zip", "taken");

    run_result const r = run({ "-l", "0", "-R", "-t", "coll", "-m", place });
    EXPECT_EQ(r.out,
        std::string(no_config) + banner + at_work("Testing '@/coll/a/x.zip'....Bad File.  Status: 9\n")
            + "*** Moving Bad File: 'x.zip' to '" + place + "/a/x.zip.1' Status: 9\n" + one_zip
            + totals(1, 0, 1, 1));
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(r.status, 0);
    // The source is gone once the copy is complete, while the directories that held it stay, even
    // though they are now empty.
    EXPECT_EQ(snapshot(), (std::set<std::string> { "coll", "coll/a" }));

    // No temporary copy is left; the taken name keeps its bytes.
    std::set<std::string> in_place;
    for (auto const& e : fs::directory_iterator(place + "/a"))
        in_place.insert(e.path().filename().string());
    EXPECT_EQ(in_place, (std::set<std::string> { "x.zip", "x.zip.1" }));
    EXPECT_EQ(read_file(place + "/a/x.zip"), "taken");
    EXPECT_EQ(read_file(place + "/a/x.zip.1"), bad_zip_bytes());
    struct stat st;
    ASSERT_EQ(::stat((place + "/a/x.zip.1").c_str(), &st), 0);
    // The mask is wider than the one in expect_case: set-user-ID, set-group-ID and sticky bits
    // that appear on the copy would fail here too.
    EXPECT_EQ(st.st_mode & 07777, 0640u);
    EXPECT_EQ(st.st_mtim.tv_sec, times[1].tv_sec);
    EXPECT_EQ(st.st_mtim.tv_nsec, times[1].tv_nsec);
}

} // namespace
