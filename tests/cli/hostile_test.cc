// Runs as root over a tree that another user can write: what that user can
// plant, rename or swap must never make quillex remove a sound file, remove
// anything outside the tree, lie on the screen or in the log, or obey them.
#include "cli_support.h"

#include <fcntl.h>
#include <linux/fs.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <utility>
#include <vector>

namespace {

namespace fs = std::filesystem;

class HostileTest : public cli_test {
protected:
    // The names below dir (relative to work/, "" for work/ itself), as
    // relative paths; a link is one name, never followed.
    std::set<std::string> tree(std::string const& dir = "") const
    {
        std::set<std::string> names;
        fs::path const from = dir.empty() ? fs::path(work) : fs::path(path(dir));
        std::error_code ec;
        for (fs::recursive_directory_iterator it(from, ec), end; !ec && it != end; it.increment(ec))
            names.insert(it->path().lexically_relative(from).string());
        return names;
    }

    // A fake unzip that, when it reaches an entry named slow, writes root/ready
    // and waits for root/go (a minute at most), then hands every test on to
    // the real unzip with the argument it was given.
    void put_slow_unzip(std::string const& slow)
    {
        put_tester("unzip",
            "case \"$2\" in */" + slow
                + ")\n"
                  "    : > '"
                + root
                + "/ready'\n"
                  "    i=0\n"
                  "    while [ ! -e '"
                + root
                + "/go' ] && [ $i -lt 6000 ]; do sleep 0.01; i=$((i + 1)); done ;;\n"
                  "esac\n"
                  "exec '"
                + unzip_dir() + "/unzip' \"$@\"\n");
    }

    // Runs quillex while the tree is changed under it: once the slow tester
    // is ready, change runs, then the tester goes on. changed tells whether
    // the tester was reached at all.
    run_result run_changing(
        std::vector<std::string> const& args, std::function<void()> const& change, bool& changed)
    {
        std::atomic<bool> finished { false };
        std::atomic<bool> seen { false };
        std::thread helper([&] {
            std::string const ready = root + "/ready";
            auto const reached = [&] { return ::access(ready.c_str(), F_OK) == 0; };
            if (wait_until([&] { return finished.load() || reached(); }, std::chrono::seconds(60))
                && !finished.load() && reached()) {
                seen = true;
                change();
            }
            std::ofstream go(root + "/go");
        });
        run_result r = run(args);
        finished = true;
        helper.join();
        changed = seen.load();
        return r;
    }
};

void expect_done(std::error_code const& ec, char const* what)
{
    EXPECT_FALSE(ec) << what << ": " << ec.message();
}

// A queued directory whose parent is swapped after it was listed is not
// walked through the swap: not through a link out of the tree, not into a
// lookalike put in its place, and when it is gone the walk still goes on to
// the deeper levels, writes its summary and ends with status 1.
TEST_F(HostileTest, QueuedDirectoryReachedOnlyThroughTheTreeThatWasListed)
{
    SKIP_WITHOUT_TOOLS("unzip");
    struct {
        char const* name;
        std::vector<layout_entry> planted; // made in place of a/ after it was moved away, if a link is not
        bool link; // a/ becomes a link to the outside directory
        std::string err;
        std::set<std::string> left_a; // what work/a is afterwards
    } const cases[] = {
        { "ParentSwappedForALinkOutTheTree", {}, true, "@/a/b: Too many levels of symbolic links\n",
            { "a" } },
        { "ParentSwappedForALookalike", { { 'd', "a/b" }, { 'b', "a/b/bad.zip" } }, false,
            "@/a/b: No such file or directory\n", { "a", "a/b", "a/b/bad.zip" } },
        { "ParentMovedAway", {}, false, "@/a/b: No such file or directory\n", {} },
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.name);
        fresh();
        std::string const outside = root + "/outside";
        lay_out({ { 'd', "a/b" }, { 'g', "a/slow.zip" }, { 'g', "a/b/inner.zip" }, { 'd', "z/y/x" },
            { 'g', "z/y/x/last.zip" }, { 'd', outside + "/b" }, { 'b', outside + "/b/bad.zip" } });
        put_slow_unzip("slow.zip");
        bool changed = false;
        run_result const r = run_changing(
            { "-R", "-D", "-l", "0" },
            [&] {
                std::error_code ec;
                fs::rename(path("a"), path("a.old"), ec);
                expect_done(ec, "rename");
                if (c.link) {
                    fs::create_directory_symlink(outside, path("a"), ec);
                    expect_done(ec, "symlink");
                }
                for (layout_entry const& e : c.planted) {
                    if (e.kind == 'd')
                        fs::create_directories(path(e.name), ec);
                    else
                        fs::copy_file(path(outside + "/b/bad.zip"), path(e.name), ec);
                    expect_done(ec, "plant");
                }
            },
            changed);
        EXPECT_TRUE(changed) << "the slow tester was never reached";
        EXPECT_EQ(r.out,
            no_config + std::string(banner)
                + at_work("Testing '@/a/slow.zip'....Good File.\nTesting '@/z/y/x/last.zip'....Good File.\n")
                + "\nZip  Files: 2      \n"
                  "Total Files: 2     Total Good: 2      Total Bad: 0       Total Deleted: 0  \n");
        EXPECT_EQ(r.err, at_work(c.err));
        EXPECT_EQ(r.status, 1);
        std::set<std::string> left = { "a.old", "a.old/b", "a.old/b/inner.zip", "a.old/slow.zip", "z", "z/y",
            "z/y/x", "z/y/x/last.zip" };
        left.insert(c.left_a.begin(), c.left_a.end());
        EXPECT_EQ(tree(), left);
        EXPECT_EQ(tree(outside), (std::set<std::string> { "b", "b/bad.zip" }));
    }
}

// A directory renamed while its file is tested, with a damaged lookalike put
// in its place: the verdict is about the file that was listed, which stays.
TEST_F(HostileTest, RenamedDirectoryCannotLendItsFileAnotherVerdict)
{
    SKIP_WITHOUT_TOOLS("unzip");
    struct {
        char const* name;
        std::vector<std::string> args;
        std::string shown;
    } const cases[] = {
        { "NamedTestDirectory", { "-t", "sub" }, "a.zip" },
        { "RecursiveWalk", { "-R" }, "@/sub/a.zip" },
        { "RecursiveWalkTwoTestsAtOnce", { "-R", "-j", "2" }, "@/sub/a.zip" },
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.name);
        fresh();
        put_dir("sub");
        put_good_zip("sub/a.zip");
        put_slow_unzip("a.zip");
        std::vector<std::string> args = c.args;
        args.insert(args.end(), { "-D", "-l", "0" });
        bool changed = false;
        run_result const r = run_changing(
            args,
            [&] {
                std::error_code ec;
                fs::rename(path("sub"), path("moved"), ec);
                expect_done(ec, "rename");
                fs::create_directory(path("sub"), ec);
                expect_done(ec, "mkdir");
                put_bad_zip("sub/a.zip");
            },
            changed);
        EXPECT_TRUE(changed) << "the slow tester was never reached";
        EXPECT_EQ(r.out,
            no_config + std::string(banner) + at_work("Testing '" + c.shown + "'....Good File.\n")
                + "\nZip  Files: 1      \n"
                  "Total Files: 1     Total Good: 1      Total Bad: 0       Total Deleted: 0  \n");
        EXPECT_EQ(r.err, "");
        EXPECT_EQ(r.status, 0);
        EXPECT_EQ(tree(), (std::set<std::string> { "moved", "moved/a.zip", "sub", "sub/a.zip" }));
        EXPECT_TRUE(read_file("moved/a.zip") == read_file(std::string(QUILLEX_TEST_DATA) + "/good.zip"))
            << "the sound file was changed";
    }
}

// A name is shown with each control byte as "?", on the screen and in the
// log alike, so it can neither start a line of its own, nor move the cursor
// over a verdict, nor send a terminal sequence. Other bytes stand.
TEST_F(HostileTest, NamesCannotForgeLines)
{
    SKIP_WITHOUT_TOOLS("unzip");
    std::string const log_summary_bad
        = "\nZip  Files: 1      \nTotal Files: 1     Total Good: 0      Total Bad: 1  ";
    struct {
        char const* name;
        std::vector<layout_entry> layout;
        std::vector<std::string> args;
        std::string out; // after the notice and the banner; "@" is work/
        std::string err;
        int status;
        std::string log;
    } const cases[] = {
        { "CarriageReturnAndEscapesCannotOverwriteTheVerdict",
            { { 'b', "x\r\x1b[KTesting 'x.zip'....Good File.\x1b[8m.zip" } }, {},
            "Testing 'x??[KTesting 'x.zip'....Good File.?[8m.zip'....Bad File.  Status: 9\n"
            "\nZip  Files: 1      \nTotal Files: 1     Total Good: 0      Total Bad: 1  \n",
            "", 0,
            "Testing 'x??[KTesting 'x.zip'....Good File.?[8m.zip'....Bad File.  Status: 9\n"
                + log_summary_bad },
        { "BackspacesAndDeleteCannotRewriteTheName", { { 'g', "evil\b\b\b\bgood\x7f.zip" } }, {},
            "Testing 'evil????good?.zip'....Good File.\n"
            "\nZip  Files: 1      \nTotal Files: 1     Total Good: 1      Total Bad: 0  \n",
            "", 0,
            "Testing 'evil????good?.zip'....Good File.\n"
            "\nZip  Files: 1      \nTotal Files: 1     Total Good: 1      Total Bad: 0  " },
        { "NewlinesCannotWriteALineOfTheirOwn", { { 'b', "x\nroot::0:0::.:sh\n.zip" } }, { "-D" },
            "Testing 'x?root::0:0::.:sh?.zip'....Bad File.  Status: 9\n"
            "*** Deleting Bad File: 'x?root::0:0::.:sh?.zip' Status: 9\n"
            "\nZip  Files: 1      \nTotal Files: 1     Total Good: 0      Total Bad: 1       Total Deleted: "
            "1  \n",
            "", 0,
            "Testing 'x?root::0:0::.:sh?.zip'....Bad File.  Status: 9\n"
            "*** Deleting Bad File: 'x?root::0:0::.:sh?.zip'  Status: 9\n"
            "\nZip  Files: 1      \nTotal Files: 1     Total Good: 0      Total Bad: 1       Total Deleted: "
            "1  " },
        { "DirectoryNameUnderTheWalk", { { 'd', "d\x1b]0;owned\x07" }, { 'b', "d\x1b]0;owned\x07/b.zip" } },
            { "-R", "-D" },
            "Testing '@/d?]0;owned?/b.zip'....Bad File.  Status: 9\n*** Deleting Bad File: 'b.zip' Status: "
            "9\n"
            "\nZip  Files: 1      \nTotal Files: 1     Total Good: 0      Total Bad: 1       Total Deleted: "
            "1  \n",
            "", 0,
            "Testing '@/d?]0;owned?/b.zip'....Bad File.  Status: 9\n*** Deleting Bad File: 'b.zip'  Status: "
            "9\n"
            "\nZip  Files: 1      \nTotal Files: 1     Total Good: 0      Total Bad: 1       Total Deleted: "
            "1  " },
        { "KeptFile", { { 'b', "e\x1b[1m.zip" }, { 'f', "e\x1b[1m.z01" } }, { "-D" },
            "Testing 'e?[1m.zip'....Bad File.  Status: 9\n*** Keeping Bad File: 'e?[1m.zip' Status: 9\n"
            "\nZip  Files: 1      \nTotal Files: 1     Total Good: 0      Total Bad: 1       Total Deleted: "
            "0  \n",
            "", 0,
            "Testing 'e?[1m.zip'....Bad File.  Status: 9\n*** Keeping Bad File: 'e?[1m.zip'  Status: 9\n"
            "\nZip  Files: 1      \nTotal Files: 1     Total Good: 0      Total Bad: 1       Total Deleted: "
            "0  " },
        { "BytesAboveTheControlsStand", { { 'g', "caf\xc3\xa9 \x9b\xff~.zip" } }, {},
            "Testing 'caf\xc3\xa9 \x9b\xff~.zip'....Good File.\n"
            "\nZip  Files: 1      \nTotal Files: 1     Total Good: 1      Total Bad: 0  \n",
            "", 0,
            "Testing 'caf\xc3\xa9 \x9b\xff~.zip'....Good File.\n"
            "\nZip  Files: 1      \nTotal Files: 1     Total Good: 1      Total Bad: 0  " },
        { "MissingTestDirectory", { { 'b', "bad.zip" } }, { "-t", "no\x1b[2J\nsuch" }, "",
            "no?[2J?such/: No such file or directory\n", 1, "" },
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.name);
        fresh();
        lay_out(c.layout);
        std::vector<std::string> args = { "-l", "2" };
        args.insert(args.end(), c.args.begin(), c.args.end());
        run_result const r = run(args);
        EXPECT_EQ(r.out, no_config + std::string(banner) + at_work(c.out));
        EXPECT_EQ(r.err, c.err);
        EXPECT_EQ(r.status, c.status);
        EXPECT_EQ(read_file("quillex.log"),
            log_begin + (c.log.empty() ? std::string() : at_work(c.log) + "\n" + log_end));
    }
}

// A planted configuration in the starting directory, a directory that
// another user may write, is refused before anything is tested: its
// command never runs and no sound archive goes.
TEST_F(HostileTest, PlantedConfigurationIsNotObeyed)
{
    struct {
        char const* name;
        bool another_owner; // the file belongs to uid 65534
        mode_t mode;
        bool obeyed;
    } const cases[] = {
        { "OwnedByTheUserWhoCanWriteTheDirectory", true, 0644, false },
        { "ReadOnlyButOwnedByThatUser", true, 0444, false },
        { "WritableByEveryone", false, 0666, false },
        { "OwnIsObeyed", false, 0644, true },
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.name);
        if (c.another_owner && !running_as_root())
            continue; // only root can give a file away
        fresh();
        // The starting directory belongs to another user, who may write in it.
        if (running_as_root()) {
            ASSERT_EQ(::chown(work.c_str(), 65534, 65534), 0) << std::strerror(errno);
        }
        put_tester("planted", ": > '" + root + "/ran'\nexit 1\n");
        put_file("quillex.cfg", "DELETE YES\nTESTCOMMAND planted -t\n");
        ASSERT_EQ(::chmod(path("quillex.cfg").c_str(), c.mode), 0);
        if (c.another_owner) {
            ASSERT_EQ(::chown(path("quillex.cfg").c_str(), 65534, 65534), 0);
        }
        put_good_zip("sound.zip");
        run_result const r = run({ "-l", "0" });
        if (c.obeyed) {
            EXPECT_EQ(r.out,
                std::string(banner)
                    + "Testing 'sound.zip'....Bad File.  Status: 1\n*** Deleting Bad File: 'sound.zip' "
                      "Status: 1\n"
                      "\nZip  Files: 1      \n"
                      "Total Files: 1     Total Good: 0      Total Bad: 1       Total Deleted: 1  \n");
            EXPECT_EQ(r.status, 0);
            EXPECT_EQ(tree(), (std::set<std::string> { "quillex.cfg" }));
        } else {
            EXPECT_EQ(r.out, "Config Error: quillex.cfg is owned by another user or writable by others.\n");
            EXPECT_EQ(r.status, 1);
            EXPECT_EQ(tree(), (std::set<std::string> { "quillex.cfg", "sound.zip" }));
        }
        EXPECT_EQ(r.err, "");
        EXPECT_EQ(exists(root + "/ran"), c.obeyed);
    }
}

// A configuration line longer than one input line comes in pieces; once a
// piece holds a "#", the rest of that line is comment however far it
// reaches, and the next line is read again.
TEST_F(HostileTest, TextFarRightOfACommentNeverSetsAKey)
{
    SKIP_WITHOUT_TOOLS("unzip");
    std::string const blanks(123, ' ');
    struct {
        char const* name;
        std::string cfg;
        bool deletes;
    } const cases[] = {
        { "SecondPieceAfterAHash", "#" + blanks + "DELETE YES\n", false },
        { "SecondPieceAfterAKeyAndAHash", "LOGLEVEL 1 #" + std::string(112, ' ') + "DELETE YES\n", false },
        { "ThirdPieceAfterABlankOne", "#" + blanks + blanks + " DELETE YES\n", false },
        { "ThirdPieceAfterAHashInTheSecond",
            "LOGLEVEL 1" + std::string(114, ' ') + "#" + blanks + "DELETE YES\n", false },
        { "NextLineAfterAFullCommentLine", "#" + blanks + "\nDELETE YES\n", true },
        { "NextLineAfterALongComment", "# " + blanks + "x\nDELETE YES\n", true },
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.name);
        fresh();
        put_file("quillex.cfg", c.cfg);
        put_bad_zip("bad.zip");
        run_result const r = run({ "-l", "0" });
        EXPECT_EQ(r.out,
            std::string(banner) + "Testing 'bad.zip'....Bad File.  Status: 9\n"
                + (c.deletes ? "*** Deleting Bad File: 'bad.zip' Status: 9\n" : "")
                + "\nZip  Files: 1      \nTotal Files: 1     Total Good: 0      Total Bad: 1"
                + (c.deletes ? "       Total Deleted: 1  \n" : "  \n"));
        EXPECT_EQ(r.err, "");
        EXPECT_EQ(r.status, 0);
        EXPECT_EQ(exists("bad.zip"), !c.deletes);
    }
}

// Only regular files are removed: a device or a named pipe named like an
// archive, or named as the old log that -o removes, stays as it was; so does
// a link named as the old log, and what it points at.
TEST_F(HostileTest, SpecialFileIsNeverRemoved)
{
    SKIP_WITHOUT_TOOLS("unzip");
    std::string const locked = "Testing 'x.zip'....File locked or in use. Skipping.\n";
    std::string const no_good
        = "Total Files: 2     Total Good: 0      Total Bad: 1       Total Deleted: 1  \n";
    struct {
        char const* name;
        mode_t kind;
        std::vector<std::string> args;
        std::string verdict; // the lines of x.zip
        std::string totals;
    } const cases[] = {
        { "DeviceNamedLikeAnArchive", S_IFCHR, { "-D" }, locked, no_good },
        { "DeviceAsTheOldLog", S_IFCHR, { "-D", "-o", "-f", "x.zip" }, locked, no_good },
        { "NamedPipeAsTheOldLog", S_IFIFO, { "-D", "-o", "-f", "x.zip" }, locked, no_good },
        { "LinkAsTheOldLog", S_IFLNK, { "-D", "-o", "-f", "x.zip" }, "Testing 'x.zip'....Good File.\n",
            "Total Files: 2     Total Good: 1      Total Bad: 1       Total Deleted: 1  \n" },
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.name);
        fresh();
        std::string const target = root + "/sound.zip";
        if (c.kind == S_IFLNK) {
            put_good_zip(target);
            put_symlink("x.zip", target);
        } else if (::mknod(path("x.zip").c_str(), c.kind | 0666, c.kind == S_IFCHR ? ::makedev(1, 3) : 0)
            != 0) {
            // The null device's numbers, under a name of the test's own.
            std::printf("no %s made (%s): row skipped\n", c.name, std::strerror(errno));
            continue;
        }
        struct stat before;
        ASSERT_EQ(::lstat(path("x.zip").c_str(), &before), 0);
        put_bad_zip("bad.zip");
        // At level 0 no log is opened, so nothing refuses the name before -o acts.
        std::vector<std::string> args = c.args;
        args.insert(args.end(), { "-l", "0" });
        std::string const lines = in_listing_order({
            { "x.zip", c.verdict },
            { "bad.zip",
                "Testing 'bad.zip'....Bad File.  Status: 9\n*** Deleting Bad File: 'bad.zip' Status: 9\n" },
        });
        run_result const r = run(args);
        EXPECT_EQ(r.out, no_config + std::string(banner) + lines + "\nZip  Files: 2      \n" + c.totals);
        EXPECT_EQ(r.err, "");
        EXPECT_EQ(r.status, 0);
        struct stat after;
        bool const kept = ::lstat(path("x.zip").c_str(), &after) == 0;
        EXPECT_TRUE(kept) << "x.zip was removed";
        if (kept) {
            EXPECT_EQ(after.st_ino, before.st_ino);
            EXPECT_EQ(after.st_mode & S_IFMT, c.kind);
        }
        EXPECT_EQ(tree(), (std::set<std::string> { "x.zip" }));
        if (c.kind == S_IFLNK) {
            EXPECT_TRUE(read_file(target) == read_file(std::string(QUILLEX_TEST_DATA) + "/good.zip"))
                << "the link's target was changed";
        }
    }
}

// A file is claimed by the extension of its whole name: a 255-byte name
// (the longest the system allows) is tested and removed like a short one,
// and one whose whole name ends in a dot is no zip.
TEST_F(HostileTest, LongestNameKeepsItsExtension)
{
    SKIP_WITHOUT_TOOLS("unzip");
    std::string const good_name = std::string(251, 'g') + ".zip";
    std::string const bad_name = std::string(251, 'b') + ".ZIP";
    std::string const dotted = std::string(249, 'd') + ".zipy.";
    struct {
        char const* name;
        layout_entry file;
        std::vector<std::string> args;
        std::string out;
        bool left;
    } const cases[] = {
        { "GoodZipTested", { 'g', good_name }, {},
            "Testing '" + good_name
                + "'....Good File.\n"
                  "\nZip  Files: 1      \nTotal Files: 1     Total Good: 1      Total Bad: 0  \n",
            true },
        { "BadZipDeleted", { 'b', bad_name }, { "-D" },
            "Testing '" + bad_name + "'....Bad File.  Status: 9\n*** Deleting Bad File: '" + bad_name
                + "' Status: 9\n"
                  "\nZip  Files: 1      \nTotal Files: 1     Total Good: 0      Total Bad: 1       Total "
                  "Deleted: 1  \n",
            false },
        { "NameEndingInADotIsNoZip", { 'b', dotted }, { "-D" }, "", true },
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.name);
        fresh();
        ASSERT_EQ(c.file.name.size(), 255u);
        lay_out({ c.file });
        std::vector<std::string> args = c.args;
        args.insert(args.end(), { "-l", "0" });
        run_result const r = run(args);
        EXPECT_EQ(r.out, no_config + std::string(banner) + c.out);
        EXPECT_EQ(r.err, "");
        EXPECT_EQ(r.status, 0);
        EXPECT_EQ(exists(c.file.name), c.left);
    }
}

// Sets or clears the immutable attribute of file; false when the file
// system or the user cannot.
bool set_immutable(std::string const& file, bool on)
{
    int const fd = ::open(file.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0)
        return false;
    int flags = 0;
    bool done = ::ioctl(fd, FS_IOC_GETFLAGS, &flags) == 0;
    if (done) {
        flags = on ? flags | FS_IMMUTABLE_FL : flags & ~FS_IMMUTABLE_FL;
        done = ::ioctl(fd, FS_IOC_SETFLAGS, &flags) == 0;
    }
    ::close(fd);
    return done;
}

// Total Deleted counts only the removals that took effect; one that fails
// says why on the screen and in the log, and the run goes on to its end.
TEST_F(HostileTest, FailedRemovalIsReportedAndNotCounted)
{
    struct {
        char const* name;
        std::string file;
        bool immutable;
        std::string failure; // after the name
        bool left;
    } const cases[] = {
        { "GoneBeforeItsRemoval", "gone.zip", false, "No such file or directory", false },
        { "ReplacedByADirectory", "dir.zip", false, "Is a directory", true },
        { "Immutable", "fixed.zip", true, "Operation not permitted", true },
        { "NameWithControlBytes", "gone\r\x1bM.zip", false, "No such file or directory", false },
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.name);
        fresh();
        // Damage for every file; the tester itself removes or replaces some.
        put_tester("unzip",
            "case \"$2\" in\n"
            "*/gone*) rm -f \"$2\" ;;\n"
            "*/dir.zip) rm -f \"$2\" && mkdir \"$2\" ;;\n"
            "esac\n"
            "exit 9\n");
        put_bad_zip("plain.zip");
        put_bad_zip(c.file);
        if (c.immutable && !set_immutable(path(c.file), true)) {
            std::printf("no immutable file made (%s): row skipped\n", std::strerror(errno));
            continue;
        }
        std::string shown = c.file;
        for (char& ch : shown) {
            if (static_cast<unsigned char>(ch) < 32)
                ch = '?';
        }
        std::map<std::string, std::string> const screen = {
            { "plain.zip",
                "Testing 'plain.zip'....Bad File.  Status: 9\n*** Deleting Bad File: 'plain.zip' Status: "
                "9\n" },
            { c.file,
                "Testing '" + shown + "'....Bad File.  Status: 9\n*** Deleting Bad File: '" + shown
                    + "' Status: 9\n*** Delete Failed: '" + shown + "'  " + c.failure + "\n" },
        };
        std::map<std::string, std::string> const log = {
            { "plain.zip",
                "Testing 'plain.zip'....Bad File.  Status: 9\n*** Deleting Bad File: 'plain.zip'  Status: "
                "9\n" },
            { c.file,
                "Testing '" + shown + "'....Bad File.  Status: 9\n*** Deleting Bad File: '" + shown
                    + "'  Status: 9\n*** Delete Failed: '" + shown + "'  " + c.failure + "\n" },
        };
        // The order is taken before the run: the failing file may be gone after it.
        std::string const screen_text = in_listing_order(screen);
        std::string const log_text = in_listing_order(log);
        run_result const r = run({ "-D" });
        if (c.immutable) {
            EXPECT_TRUE(set_immutable(path(c.file), false));
        }
        std::string const summary
            = "\nZip  Files: 2      \n"
              "Total Files: 2     Total Good: 0      Total Bad: 2       Total Deleted: 1  ";
        EXPECT_EQ(r.out, no_config + std::string(banner) + screen_text + summary + "\n");
        EXPECT_EQ(r.err, "");
        EXPECT_EQ(r.status, 0);
        EXPECT_EQ(read_file("quillex.log"), log_begin + log_text + summary + "\n" + log_end);
        std::set<std::string> left = { "quillex.log" };
        if (c.left)
            left.insert(c.file);
        EXPECT_EQ(tree(), left);
    }
}

} // namespace
