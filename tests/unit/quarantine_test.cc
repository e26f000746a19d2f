/*
 * Checks how an entry is moved from a source directory to a quarantine place, by a rename on one
 * file system or by a copy across two. The fixture makes both directories under temporary roots
 * and holds them open, and the moves go through those descriptors with bare names.
 * platform_move_fail_at makes a chosen step fail with a chosen errno, which reaches the fallbacks
 * and the clean-up after errors without a faulty disk. That setting lives outside the fixture, so
 * SetUp and TearDown both clear it. Throughout, a failed move has to leave the original as it was
 * and add nothing to the place.
 */
#include "run/quarantine.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <set>
#include <sstream>
#include <string>

namespace {

namespace fs = std::filesystem;

// mkdtemp overwrites the six X in the string's own buffer, so templ holds the real name
// afterwards. An empty string means that no directory could be made.
std::string make_temp_dir(fs::path const& base)
{
    std::string templ = (base / "quillex-move-XXXXXX").string();
    return ::mkdtemp(templ.data()) == nullptr ? std::string() : templ;
}

// The names in dir, "." and ".." left out.
std::set<std::string> names_in(std::string const& dir)
{
    std::set<std::string> names;
    for (auto const& e : fs::directory_iterator(dir))
        names.insert(e.path().filename().string());
    return names;
}

// A file that cannot be opened reads as an empty string, just like an empty file, so the tests
// compare with non-empty contents to prove that a file is there.
std::string slurp(std::string const& path)
{
    std::ifstream in(path, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

// The temporary stream is closed before chmod runs. Setting the mode last lets a read-only file
// such as 0444 be filled first, and gives the exact mode whatever the umask is.
void put(std::string const& path, std::string const& bytes, mode_t mode = 0644)
{
    std::ofstream(path, std::ios::binary) << bytes;
    ::chmod(path.c_str(), mode);
}

// A source directory beside the quarantine place, each held open as the
// program holds them. With across set, the place lies on another file system.
class MoveTest : public ::testing::Test {
protected:
    // Makes only the source. The place is left to make_place, because each test chooses the file
    // system it lies on.
    void SetUp() override
    {
        platform_move_fail_at(move_step::none, 0);
        root = make_temp_dir(fs::temp_directory_path());
        ASSERT_FALSE(root.empty());
        src = root + "/src";
        ASSERT_EQ(::mkdir(src.c_str(), 0700), 0);
        src_fd = ::open(src.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        ASSERT_GE(src_fd, 0);
    }
    void TearDown() override
    {
        platform_move_fail_at(move_step::none, 0);
        if (place_fd >= 0)
            ::close(place_fd);
        if (src_fd >= 0)
            ::close(src_fd);
        // The overload with an error code does not throw, so a failed clean-up cannot turn a
        // finished test into an error.
        std::error_code ec;
        fs::remove_all(root, ec);
        if (!other_root.empty())
            fs::remove_all(other_root, ec);
    }
    // Makes the place, on the temp directory's file system or on /dev/shm.
    // Returns false when another file system is asked for and there is none.
    bool make_place(bool across)
    {
        if (across) {
            struct stat shm, tmp;
            // Different st_dev values prove that the two paths lie on different file systems. If
            // they are equal, a move would be a plain rename and the copy would go untested.
            if (::stat("/dev/shm", &shm) != 0 || ::stat(root.c_str(), &tmp) != 0 || shm.st_dev == tmp.st_dev)
                return false;
            other_root = make_temp_dir("/dev/shm");
            if (other_root.empty())
                return false;
            place = other_root + "/place";
        } else {
            place = root + "/place";
        }
        if (::mkdir(place.c_str(), 0700) != 0)
            return false;
        place_fd = ::open(place.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        return place_fd >= 0;
    }
    std::string root, src, place, other_root;
    int src_fd = -1;
    int place_fd = -1;
};

// A macro because GTEST_SKIP returns from the function it stands in: inside a helper it would
// leave only the helper and the test body would go on. The do-while makes it one statement.
#define MAKE_PLACE(across)                                                                                   \
    do {                                                                                                     \
        if (!make_place(across))                                                                             \
            GTEST_SKIP() << "/dev/shm is missing or lies on the temp directory's file system, so no "        \
                            "move across file systems can be made";                                          \
    } while (0)

TEST_F(MoveTest, SameFileSystemRenamesTheEntryItself)
{
    MAKE_PLACE(false);
    put(src + "/a.zip", "bytes");
    // The inode number is taken before the move, as a rename keeps it while a copy on the same
    // file system would have a different one as long as the original exists.
    struct stat before, after;
    ASSERT_EQ(::stat((src + "/a.zip").c_str(), &before), 0);
    ASSERT_TRUE(platform_move(src_fd, "a.zip", place_fd, "a.zip")) << std::strerror(errno);
    EXPECT_FALSE(fs::exists(src + "/a.zip"));
    ASSERT_EQ(::stat((place + "/a.zip").c_str(), &after), 0);
    EXPECT_EQ(after.st_ino, before.st_ino); // renamed, not copied
    EXPECT_EQ(slurp(place + "/a.zip"), "bytes");
}

TEST_F(MoveTest, AcrossFileSystemsTheCopyKeepsBytesModeAndTimes)
{
    MAKE_PLACE(true);
    std::string bytes;
    for (int i = 0; i < 200000; ++i) // more than one read's worth
        bytes += static_cast<char>(i * 7 % 251);
    put(src + "/a.zip", bytes, 0640);
    // The first entry is the access time, the second the modification time, and only the second is
    // compared below. Its nanoseconds are not zero, so a copy that keeps whole seconds only would
    // fail.
    struct timespec const times[2] = { { 1000000000, 123456789 }, { 978307200, 987654321 } };
    ASSERT_EQ(::utimensat(src_fd, "a.zip", times, 0), 0);

    ASSERT_TRUE(platform_move(src_fd, "a.zip", place_fd, "a.zip")) << std::strerror(errno);
    EXPECT_FALSE(fs::exists(src + "/a.zip"));
    EXPECT_EQ(names_in(place), std::set<std::string> { "a.zip" }); // no temporary copy left
    EXPECT_EQ(slurp(place + "/a.zip"), bytes);
    struct stat st;
    ASSERT_EQ(::stat((place + "/a.zip").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0640u);
    EXPECT_EQ(st.st_mtim.tv_sec, times[1].tv_sec);
    EXPECT_EQ(st.st_mtim.tv_nsec, times[1].tv_nsec);
}

TEST_F(MoveTest, AcrossFileSystemsTheCopyDropsSetIdBits)
{
    MAKE_PLACE(true);
    put(src + "/a.zip", "x", 04755);
    ASSERT_TRUE(platform_move(src_fd, "a.zip", place_fd, "a.zip")) << std::strerror(errno);
    struct stat st;
    ASSERT_EQ(::stat((place + "/a.zip").c_str(), &st), 0);
    // The mask 07777 takes in the set-id and sticky bits. From 04755 only 0755 may arrive; a mask
    // of 0777 would hide a set-user-id bit that was kept.
    EXPECT_EQ(st.st_mode & 07777, 0755u);
}

TEST_F(MoveTest, AcrossFileSystemsTheCopyKeepsOwnerAndGroup)
{
    if (::geteuid() != 0)
        GTEST_SKIP() << "only root can make a file of another user";
    MAKE_PLACE(true);
    put(src + "/a.zip", "x", 0600);
    ASSERT_EQ(::chown((src + "/a.zip").c_str(), 4242, 4343), 0);
    ASSERT_EQ(::symlink("a.zip", (src + "/l.zip").c_str()), 0);
    // lchown changes the link itself. File and link get different ids, so a copy that gave the
    // link the owner of its target would be noticed.
    ASSERT_EQ(::lchown((src + "/l.zip").c_str(), 4244, 4345), 0);
    // Once the file has gone, l.zip dangles in the source directory, so the second move has to
    // manage without reaching the target.
    ASSERT_TRUE(platform_move(src_fd, "a.zip", place_fd, "a.zip")) << std::strerror(errno);
    ASSERT_TRUE(platform_move(src_fd, "l.zip", place_fd, "l.zip")) << std::strerror(errno);
    struct stat st;
    ASSERT_EQ(::lstat((place + "/a.zip").c_str(), &st), 0);
    EXPECT_EQ(st.st_uid, 4242u);
    EXPECT_EQ(st.st_gid, 4343u);
    EXPECT_EQ(st.st_mode & 07777, 0600u);
    ASSERT_EQ(::lstat((place + "/l.zip").c_str(), &st), 0);
    EXPECT_EQ(st.st_uid, 4244u);
    EXPECT_EQ(st.st_gid, 4345u);
}

TEST_F(MoveTest, ATakenNameIsNeverReplaced)
{
    // The rename without replace, its link fallback, the copy, and the copy
    // put in place through the link fallback.
    struct {
        char const* name;
        bool across;
        // ENOSYS only steers the move into its fallback and must not reach the caller: the taken
        // name still has to be reported as EEXIST.
        move_step unsupported; // made to fail with ENOSYS, as on a system without the call
    } const cases[] = {
        { "Rename", false, move_step::none },
        { "LinkFallback", false, move_step::rename },
        { "Copy", true, move_step::none },
        { "CopyPlacedByLink", true, move_step::place },
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.name);
        // The fixture has already set up one root before the body runs. Each row drops the current
        // one and starts with a new pair of directories, so a file left by one way of moving
        // cannot affect the next.
        TearDown();
        SetUp();
        if (!make_place(c.across)) {
            std::printf("%s skipped: /dev/shm is missing or on the temp directory's file system\n", c.name);
            continue;
        }
        put(src + "/a.zip", "new");
        put(place + "/a.zip", "old");
        platform_move_fail_at(c.unsupported, ENOSYS);
        errno = 0;
        EXPECT_FALSE(platform_move(src_fd, "a.zip", place_fd, "a.zip"));
        EXPECT_EQ(errno, EEXIST);
        EXPECT_EQ(slurp(place + "/a.zip"), "old");
        EXPECT_EQ(slurp(src + "/a.zip"), "new");
        // The copying rows could leave a temporary file beside the old one; the place may hold the
        // old entry and nothing else.
        EXPECT_EQ(names_in(place), std::set<std::string> { "a.zip" });

        // The free name that the caller then takes is moved to.
        platform_move_fail_at(c.unsupported, ENOSYS);
        std::string const free_name = platform_free_name(place_fd, "a.zip");
        EXPECT_EQ(free_name, "a.zip.1");
        EXPECT_TRUE(platform_move(src_fd, "a.zip", place_fd, free_name.c_str())) << std::strerror(errno);
        EXPECT_EQ(slurp(place + "/a.zip.1"), "new");
        EXPECT_FALSE(fs::exists(src + "/a.zip"));
    }
}

TEST_F(MoveTest, FreeNameCountsOnFromTheName)
{
    MAKE_PLACE(false);
    struct {
        char const* name;
        // A trailing "@" is a mark for this table, not part of the name: "x.zip@" makes a dangling
        // link called x.zip.
        std::set<std::string> taken;
        char const* free_name;
    } const cases[] = {
        { "Free", {}, "x.zip" },
        { "Taken", { "x.zip" }, "x.zip.1" },
        { "TakenTwice", { "x.zip", "x.zip.1" }, "x.zip.2" },
        { "GapIsNotFilledBeforeTheName", { "x.zip.1" }, "x.zip" },
        { "DanglingLinkIsTaken", { "x.zip@" }, "x.zip.1" },
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.name);
        for (auto const& e : fs::directory_iterator(place))
            fs::remove(e.path());
        for (std::string name : c.taken) {
            // The link is made with a missing target on purpose: a check that follows links would
            // find nothing there and offer a name that is already taken.
            if (name.back() == '@')
                ASSERT_EQ(::symlink("missing", (place + "/" + name.substr(0, name.size() - 1)).c_str()), 0);
            else
                put(place + "/" + name, "");
        }
        EXPECT_EQ(platform_free_name(place_fd, "x.zip"), c.free_name);
    }
}

TEST_F(MoveTest, ReadOnlyFileIsRefusedAndStays)
{
    // Root passes every permission check: the owner write bit decides alone.
    MAKE_PLACE(false);
    // A rename asks for write permission on the directories, not on the file, so the system would
    // allow this move for ordinary users as well. The EACCES comes from the file's mode.
    put(src + "/a.zip", "bytes", 0444);
    errno = 0;
    EXPECT_FALSE(platform_move(src_fd, "a.zip", place_fd, "a.zip"));
    EXPECT_EQ(errno, EACCES);
    EXPECT_EQ(slurp(src + "/a.zip"), "bytes");
    EXPECT_TRUE(names_in(place).empty());
}

TEST_F(MoveTest, EveryFailedCopyStepLeavesTheOriginalAndNoCopy)
{
    MAKE_PLACE(true);
    struct {
        char const* name;
        move_step step;
        // False for steps that concern file contents or mode: creating, copying, setting the mode
        // and syncing are tried with the regular file only.
        bool link_too; // a symbolic link is moved through this step too
    } const cases[] = {
        { "Open", move_step::open, true },
        { "Create", move_step::create, false },
        { "Copy", move_step::copy, false },
        { "Owner", move_step::owner, true },
        { "Mode", move_step::mode, false },
        { "Times", move_step::times, true },
        { "Sync", move_step::sync, false },
        { "Place", move_step::place, true },
        { "SyncDir", move_step::sync_dir, true },
        { "UnlinkOriginal", move_step::unlink_original, true },
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.name);
        // Written anew for each row, though the row before should have left it in place, so one
        // failed row does not spoil those after it.
        put(src + "/a.zip", "bytes", 0600);
        platform_move_fail_at(c.step, EIO);
        errno = 0;
        EXPECT_FALSE(platform_move(src_fd, "a.zip", place_fd, "a.zip"));
        EXPECT_EQ(errno, EIO);
        EXPECT_EQ(slurp(src + "/a.zip"), "bytes");
        // Holds for the late steps too: when removing the original is what fails, the copy must
        // not stay either, or the entry would exist twice.
        EXPECT_TRUE(names_in(place).empty());
        // Cleared before the link is made and moved, and again after it, so the failure meant for
        // one move cannot reach another.
        platform_move_fail_at(move_step::none, 0);
        if (!c.link_too)
            continue;
        ASSERT_EQ(::symlink("a.zip", (src + "/l.zip").c_str()), 0);
        platform_move_fail_at(c.step, EIO);
        errno = 0;
        EXPECT_FALSE(platform_move(src_fd, "l.zip", place_fd, "l.zip"));
        EXPECT_EQ(errno, EIO);
        // read_symlink returns the stored text without following it, which shows that the link
        // itself survived and was not replaced by a file.
        EXPECT_EQ(fs::read_symlink(src + "/l.zip"), "a.zip");
        EXPECT_TRUE(names_in(place).empty());
        platform_move_fail_at(move_step::none, 0);
        fs::remove(src + "/l.zip");
    }
}

TEST_F(MoveTest, SymbolicLinkIsMovedAsALink)
{
    for (bool const across : { false, true }) {
        SCOPED_TRACE(across ? "across file systems" : "same file system");
        TearDown();
        SetUp();
        if (!make_place(across)) {
            std::printf(
                "across file systems skipped: /dev/shm is missing or on the temp directory's file system\n");
            continue;
        }
        put(src + "/target.zip", "target bytes");
        // The target is relative and stays behind, so the moved link dangles in the place. That is
        // why is_symlink is used below: exists would follow the link and report false.
        ASSERT_EQ(::symlink("target.zip", (src + "/l.zip").c_str()), 0);
        ASSERT_TRUE(platform_move(src_fd, "l.zip", place_fd, "l.zip")) << std::strerror(errno);
        EXPECT_FALSE(fs::is_symlink(src + "/l.zip"));
        EXPECT_TRUE(fs::is_symlink(place + "/l.zip"));
        EXPECT_EQ(fs::read_symlink(place + "/l.zip"), "target.zip");
        EXPECT_EQ(slurp(src + "/target.zip"), "target bytes");
        EXPECT_EQ(names_in(place), std::set<std::string> { "l.zip" });
    }
}

TEST_F(MoveTest, MakeDirsBuildsThePathWithoutFollowingLinks)
{
    MAKE_PLACE(false);
    std::string const outside = root + "/outside";
    ASSERT_EQ(::mkdir(outside.c_str(), 0700), 0);
    ASSERT_EQ(::mkdir((place + "/old").c_str(), 0755), 0);
    ASSERT_EQ(::symlink(outside.c_str(), (place + "/link").c_str()), 0);
    put(place + "/file", "");
    struct {
        // Empty parts and "." are skipped, so "a//b/./d/" ends in a/b/d and "" gives the place
        // itself. ".." is refused with EINVAL even where it would stay inside, as in "a/../b".
        char const* rel_dir;
        int error; // 0: made
    } const cases[] = {
        { "", 0 },
        { "a/b/c", 0 },
        { "old/new", 0 },
        { "a//b/./d/", 0 },
        { "link/b", ENOTDIR }, // the planted link to outside is not followed
        { "file/b", ENOTDIR },
        { "a/../b", EINVAL },
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.rel_dir);
        errno = 0;
        int const fd = platform_make_dirs(place_fd, c.rel_dir);
        if (c.error != 0) {
            EXPECT_EQ(fd, -1);
            EXPECT_EQ(errno, c.error);
            continue;
        }
        ASSERT_GE(fd, 0) << std::strerror(errno);
        struct stat got, want;
        ASSERT_EQ(::fstat(fd, &got), 0);
        ASSERT_EQ(::stat((place + "/" + c.rel_dir).c_str(), &want), 0);
        // Equal inodes show that the descriptor is for the last directory of the path and not for
        // one passed on the way; for "" both sides are the place.
        EXPECT_EQ(got.st_ino, want.st_ino);
        EXPECT_EQ(::fcntl(fd, F_GETFD) & FD_CLOEXEC, FD_CLOEXEC);
        ::close(fd);
    }
    // Had "link/b" been followed, a directory b would now stand in outside, even if the call had
    // reported an error afterwards.
    EXPECT_TRUE(names_in(outside).empty());
    struct stat st;
    ASSERT_EQ(::stat((place + "/a/b").c_str(), &st), 0);
    // a/b was made on the way to a/b/c, so directories in the middle of a path have to be private
    // to the owner too, not just the last one.
    EXPECT_EQ(st.st_mode & 0777, 0700u);
}

TEST_F(MoveTest, OpenPlaceWantsADirectory)
{
    MAKE_PLACE(false);
    put(root + "/file", "");
    ASSERT_EQ(::symlink(place.c_str(), (root + "/link").c_str()), 0);
    ASSERT_EQ(::mkfifo((root + "/fifo").c_str(), 0600), 0);
    struct {
        char const* name;
        int error; // 0: opens
    } const cases[] = {
        { "place", 0 },
        { "link", 0 }, // the place as the user named it
        { "file", ENOTDIR },
        { "fifo", ENOTDIR },
        { "missing", ENOENT },
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.name);
        errno = 0;
        int const fd = platform_open_place((root + "/" + c.name).c_str());
        if (c.error == 0) {
            EXPECT_GE(fd, 0) << std::strerror(errno);
            ::close(fd);
        } else {
            EXPECT_EQ(fd, -1);
            EXPECT_EQ(errno, c.error);
        }
    }
}

} // namespace
