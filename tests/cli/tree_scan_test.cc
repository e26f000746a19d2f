/*
 * Builds small directory trees, runs the program over them with -R and compares screen, error
 * output and exit status; some tests also check the log or the files left. Fixed trees sit in a
 * table with their whole expected text. Where a directory holds several zips, the expected text is
 * put together from the listing order read from disk, because that order belongs to the file
 * system. The tree must therefore be laid out before the expected text is built, and that text
 * built before a run that removes files.
 */
#include "cli_support.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <map>
#include <string>
#include <vector>

namespace {

namespace fs = std::filesystem;

// Verdicts as they come from unzip. The built-in @zip reports a damaged zip with status 2, so the
// test that uses it spells out its own text.
constexpr char const good[] = "....Good File.\n";
constexpr char const bad[] = "....Bad File.  Status: 9\n";

class TreeScanTest : public cli_test {
protected:
    // The subdirectories of dir (relative to work/, "" for work/ itself) in listing order.
    std::vector<std::string> subdirs(std::string const& dir) const
    {
        std::vector<std::string> found;
        for (std::string const& name : listing(dir)) {
            std::string const rel = dir.empty() ? name : dir + "/" + name;
            // symlink_status does not follow links, so a link to a directory is left out here just
            // as the walk leaves it out.
            if (fs::is_directory(fs::symlink_status(path(rel))))
                found.push_back(rel);
        }
        return found;
    }

    // The Testing lines of the zips directly in dir, in listing order, each with its verdict.
    std::string tested_in(std::string const& dir, std::map<std::string, std::string> const& verdicts) const
    {
        std::string out;
        for (std::string const& name : listing(dir)) {
            // The lookup is by bare name, without the directory: one map can serve a whole tree
            // only while its file names differ. Names not in the map, such as subdirectories or
            // quillex.cfg, add nothing.
            auto const v = verdicts.find(name);
            if (v != verdicts.end())
                out += "Testing '" + top() + (dir.empty() ? "" : "/" + dir) + "/" + name + "'" + v->second;
        }
        return out;
    }
};

// In a layout, 'd' is a directory, 'g' a good zip, 'b' a damaged one, 'f' some other file and 'l'
// a link whose third value is its target. A directory comes before what it holds.
struct tree_case {
    char const* name;
    std::vector<layout_entry> layout;
    std::vector<std::string> extra_args;
    std::string out; // after the notice and the banner; "@" is work/
    std::string err;
    int status;
};

// Three of these nested, plus "/deep.zip", make 311 characters below work/: longer than a single
// name may be, though each part is short. It must stay above tree_cases, which uses it while being
// initialized.
std::string const long_name(100, 'd');

// No row has two tested files in one directory, so its text does not depend on listing order; a
// new row must keep to that. The dangling link counts in Total Files but is neither good nor bad,
// hence 2, 0 and 1. With nothing tested there is no summary at all.
std::vector<tree_case> const tree_cases = {
    { "ArchiveNamedDirectoryWalkedNotTested",
        { { 'd', "OLD.ZIP" }, { 'g', "OLD.ZIP/inner.zip" }, { 'f', "notes.txt" } }, {},
        "Testing '@/OLD.ZIP/inner.zip'....Good File.\n"
        "\nZip  Files: 1      \nTotal Files: 1     Total Good: 1      Total Bad: 0  \n",
        "", 0 },
    { "DotNamesIgnored",
        { { 'g', ".hidden.zip" }, { 'd', ".sub" }, { 'g', ".sub/x.zip" }, { 'd', "sub" },
            { 'd', "sub/.deeper" }, { 'b', "sub/.deeper/y.zip" }, { 'b', "sub/bad.zip" } },
        {},
        "Testing '@/sub/bad.zip'....Bad File.  Status: 9\n"
        "\nZip  Files: 1      \nTotal Files: 1     Total Good: 0      Total Bad: 1  \n",
        "", 0 },
    { "LinksToDirectoriesNeitherWalkedNorTested",
        { { 'd', "sub" }, { 'g', "sub/a.zip" }, { 'l', "sub/up", ".." }, { 'l', "sub/self", "." },
            { 'l', "alias", "sub" }, { 'l', "alias.zip", "sub" } },
        {},
        "Testing '@/sub/a.zip'....Good File.\n"
        "\nZip  Files: 1      \nTotal Files: 1     Total Good: 1      Total Bad: 0  \n",
        "", 0 },
    { "LinksToFilesAndDanglingLinksTested",
        { { 'b', "data" }, { 'l', "dead.zip", "missing" }, { 'd', "sub" },
            { 'l', "sub/link.zip", "../data" } },
        {},
        "Testing '@/dead.zip'....File locked or in use. Skipping.\n"
        "Testing '@/sub/link.zip'....Bad File.  Status: 9\n"
        "\nZip  Files: 2      \nTotal Files: 2     Total Good: 0      Total Bad: 1  \n",
        "", 0 },
    { "LongPathWalkedWhole",
        { { 'd', long_name }, { 'd', long_name + "/" + long_name },
            { 'd', long_name + "/" + long_name + "/" + long_name },
            { 'g', long_name + "/" + long_name + "/" + long_name + "/deep.zip" } },
        {},
        "Testing '@/" + long_name + "/" + long_name + "/" + long_name
            + "/deep.zip'....Good File.\n"
              "\nZip  Files: 1      \nTotal Files: 1     Total Good: 1      Total Bad: 0  \n",
        "", 0 },
    { "EmptyDirectoriesGiveNothing", { { 'd', "empty" }, { 'd', "empty/inner" }, { 'f', "readme.txt" } }, {},
        "", "", 0 },
    { "RelativeStartingDirectory", { { 'g', "top.zip" }, { 'd', "sub" }, { 'g', "sub/a.zip" } },
        { "-t", "sub" },
        "Testing '@/sub/a.zip'....Good File.\n"
        "\nZip  Files: 1      \nTotal Files: 1     Total Good: 1      Total Bad: 0  \n",
        "", 0 },
    { "MissingStartingDirectory", { { 'g', "top.zip" } }, { "-t", "nowhere" }, "",
        "nowhere/: No such file or directory\n", 1 },
};

TEST_F(TreeScanTest, WalksEachLayout)
{
    SKIP_WITHOUT_TOOLS("unzip");
    for (tree_case const& row : tree_cases) {
        SCOPED_TRACE(row.name);
        fresh();
        lay_out(row.layout);
        // With -l 0 no log may appear, so the comparison after the run catches a new file as well
        // as a lost one.
        std::set<std::string> const before = snapshot();
        std::vector<std::string> args = { "-R", "-l", "0" };
        args.insert(args.end(), row.extra_args.begin(), row.extra_args.end());
        run_result const r = run(args);
        EXPECT_EQ(r.out, no_config + std::string(banner) + at_work(row.out));
        EXPECT_EQ(r.err, at_work(row.err));
        EXPECT_EQ(r.status, row.status);
        EXPECT_EQ(snapshot(), before);
    }
}

TEST_F(TreeScanTest, EveryLevelBeforeTheNext)
{
    SKIP_WITHOUT_TOOLS("unzip");
    // If s1 is listed before s2, and f1 before f3, level order tests f1, f3, f2, f5, f4, f6. A
    // walk that went deep first would test f4 before f5.
    lay_out({ { 'g', "f1.zip" }, { 'd', "s1" }, { 'g', "s1/f2.zip" }, { 'd', "s1/s3" },
        { 'g', "s1/s3/f4.zip" }, { 'b', "f3.zip" }, { 'd', "s2" }, { 'b', "s2/f5.zip" }, { 'd', "s2/s4" },
        { 'g', "s2/s4/f6.zip" } });
    std::map<std::string, std::string> const verdicts = { { "f1.zip", good }, { "f2.zip", good },
        { "f3.zip", bad }, { "f4.zip", good }, { "f5.zip", bad }, { "f6.zip", good } };

    // Within a directory the system's order holds; across directories, level order.
    std::string expected = tested_in("", verdicts);
    std::vector<std::string> const level1 = subdirs("");
    std::vector<std::string> level2;
    for (std::string const& d : level1) {
        expected += tested_in(d, verdicts);
        // Collected parent by parent, so the second level keeps the order in which the first was
        // listed.
        for (std::string const& s : subdirs(d))
            level2.push_back(s);
    }
    for (std::string const& d : level2)
        expected += tested_in(d, verdicts);

    run_result const r = run({ "-R", "-l", "0" });
    EXPECT_EQ(r.out,
        no_config + std::string(banner) + expected
            + "\nZip  Files: 6      \nTotal Files: 6     Total Good: 4      Total Bad: 2  \n");
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(r.status, 0);
}

TEST_F(TreeScanTest, EntryGoneBeforeItsStatusIsSkipped)
{
    // The tester removes every other zip beside the one it tests, so the
    // second zip of the listing is gone when its status is asked for.
    put_tester("unzip",
        "dir=$(dirname \"$2\")\n"
        "for f in \"$dir\"/*.zip; do [ \"$f\" = \"$2\" ] || rm -f \"$f\"; done\n"
        "exit 0\n");
    lay_out({ { 'g', "a.zip" }, { 'g', "b.zip" } });
    std::string first;
    // Either zip may be listed first; that one is tested and the other is removed by its tester.
    for (std::string const& name : listing()) {
        if (first.empty() && (name == "a.zip" || name == "b.zip"))
            first = name;
    }

    run_result const r = run({ "-R" });
    // The vanished entry is not counted: Total Files is 1, unlike a dangling link, which is
    // announced and counted. The error goes to standard output and leaves the status at 0.
    EXPECT_EQ(r.out,
        no_config + std::string(banner) + "Testing '" + top() + "/" + first
            + "'....Good File.\nError:  Can't get file info.  Skipping.\n"
              "\nZip  Files: 1      \nTotal Files: 1     Total Good: 1      Total Bad: 0  \n");
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(r.status, 0);
    // The log gets no verdict for the good file, so the error text follows its name on the same
    // line.
    EXPECT_EQ(read_file("quillex.log"),
        "*** Begin Testing Run ***\nTesting '" + top() + "/" + first
            + "'Error:  Can't get file info.  Skipping.\n"
              "\nZip  Files: 1      \nTotal Files: 1     Total Good: 1      Total Bad: 0  \n"
              "*** End Testing Run ***\n\n");
}

struct refused_case {
    char const* name;
    mode_t mode; // of the subdirectory "locked"
};

TEST_F(TreeScanTest, DirectoryRefusedByItsPermissionsIsSkippedAndTheWalkGoesOn)
{
    if (running_as_root())
        GTEST_SKIP() << "permissions do not hold for root";
    // 0300 lacks the read bit, so the names cannot be listed. 0600 gives up the names but lacks
    // the search bit, so nothing inside can be reached.
    refused_case const rows[] = {
        { "Unreadable", 0300 },
        { "ListedButNotEntered", 0600 },
    };
    for (refused_case const& row : rows) {
        SCOPED_TRACE(row.name);
        fresh();
        lay_out({ { 'g', "a.zip" }, { 'd', "locked" }, { 'b', "locked/inner.zip" } });
        ASSERT_EQ(::chmod(path("locked").c_str(), row.mode), 0);

        run_result const r = run({ "-R", "-l", "0", "-D" });
        EXPECT_EQ(r.out,
            no_config + std::string(banner) + at_work("Testing '@/a.zip'....Good File.\n")
                + "\nZip  Files: 1      \nTotal Files: 1     Total Good: 1      Total Bad: 0       Total "
                  "Deleted: 0  \n");
        EXPECT_EQ(r.err, at_work("@/locked: Permission denied\n"));
        EXPECT_EQ(r.status, 1);
        // Without the search bit the check below could not see inner.zip even if it were there.
        // Since -D removes a damaged zip once tested, finding it shows that it was never tested.
        ASSERT_EQ(::chmod(path("locked").c_str(), 0700), 0);
        EXPECT_TRUE(exists("locked/inner.zip"));
    }
}

TEST_F(TreeScanTest, ManyDirectoriesUnderAFewDescriptorsAsOneAtATime)
{
    // Forty directories with a zip each, and one more below each: tests
    // at once must not hold a descriptor for every directory listed, or
    // under a low limit a directory cannot be opened, or an entry cannot be
    // probed, that one test at a time reaches.
    put_file("quillex.cfg", "TESTCOMMAND @zip\n");
    for (int i = 0; i < 40; ++i) {
        std::string const d = "d" + std::to_string(i);
        put_dir(d);
        put_good_zip(d + "/a.zip");
        put_dir(d + "/sub");
        put_bad_zip(d + "/sub/b.zip");
    }
    std::string expected;
    std::vector<std::string> const level1 = subdirs("");
    for (std::string const& d : level1)
        expected += tested_in(d, { { "a.zip", good } });
    // Each directory has just the one subdirectory, so the second level follows the order of the
    // first.
    for (std::string const& d : level1)
        expected += tested_in(d + "/sub", { { "b.zip", "....Bad File.  Status: 2\n" } });
    // The shell lowers its own limit to 32, below the 40 directories of one level, then exec
    // replaces it with the program: "$0" is the binary and "$@" its arguments. The status is thus
    // the program's own.
    program = "/bin/sh";
    for (char const* jobs : { "1", "16", "0" }) {
        SCOPED_TRACE(jobs);
        run_result const r
            = run({ "-c", "ulimit -n 32 && exec \"$0\" \"$@\"", quillex_bin(), "-R", "-l", "0", "-j", jobs });
        EXPECT_EQ(r.out,
            std::string(banner) + expected
                + "\nZip  Files: 80     \nTotal Files: 80    Total Good: 40     Total Bad: 40 \n");
        EXPECT_EQ(r.err, "");
        EXPECT_EQ(r.status, 0);
    }
}

// A fixture of its own, so that the deep chain's test is named apart.
class DeepTreeTest : public TreeScanTest {
protected:
    // Just under the usual limit of 255 bytes for one name. With its slash such a level adds 251
    // bytes, so 17 of them pass Linux's path limit of 4096.
    std::string const chain_name = std::string(250, 'n');
};

TEST_F(DeepTreeTest, DirectoryPastTheLongestPathIsSkippedAndTheWalkGoesOn)
{
    SKIP_WITHOUT_TOOLS("unzip");
    put_good_zip("a.zip");
    put_dir(chain_name);
    put_bad_zip(chain_name + "/b.zip");

    // Nest directories until a full path no longer fits the system's limit:
    // that directory cannot be opened, whoever runs the program.
    std::string const deep = put_deep_chain(chain_name);
    // A failed assertion inside a helper does not end the test that called it, so the failure is
    // looked for here before the path is used.
    ASSERT_FALSE(HasFailure()) << "the chain of directories was not made";

    run_result const r = run({ "-R", "-l", "0" });
    EXPECT_EQ(r.out,
        no_config + std::string(banner) + at_work("Testing '@/a.zip'....Good File.\n")
            + at_work("Testing '@/" + chain_name + "/b.zip'....Bad File.  Status: 9\n")
            + "\nZip  Files: 2      \nTotal Files: 2     Total Good: 1      Total Bad: 1  \n");
    // The error names the full path of the directory that could not be opened; both zips above it
    // still get their verdicts, and only the status of 1 tells of the gap.
    EXPECT_EQ(r.err, deep + ": File name too long\n");
    EXPECT_EQ(r.status, 1);
}

} // namespace
