/*
 * Checks the platform calls against real files, links, FIFOs and directories laid out in a scratch
 * directory. A typical test puts the entries in place, hands a path or a directory descriptor with
 * a bare name to the call, and compares the result with what the file system then shows. Larger
 * tests are tables run in one loop, with SCOPED_TRACE naming the row that failed. Where the reason
 * for a refusal counts, errno is set to 0 before the call so that a stale value cannot pass.
 * TMPDIR and the openat2 switch outlive a single call, so the tests that change them also undo the
 * change.
 */
#include "run/platform.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>

#include "scratch_dir.h"

namespace {

namespace fs = std::filesystem;

using PlatformTest = ScratchDirTest;

TEST_F(PlatformTest, PlainLinkHasACounterAndTheEntrysExtensionOnly)
{
    // The private link directory is made once, here inside the scratch directory.
    ::setenv("TMPDIR", dir.c_str(), 1);
    // The name holds glob characters and a mixed-case extension: the link may carry none of the
    // former and has to keep ".Zip" exactly as written.
    put("a[1].Zip", "the real file");
    std::string link;
    ASSERT_TRUE(platform_plain_link(at("a[1].Zip"), "a[1].Zip", link));
    EXPECT_EQ(link.find_first_of("*?["), std::string::npos) << link;
    // With position 0, rfind can match only at the start, so this is a prefix test on the
    // directory that holds the link.
    EXPECT_EQ(fs::path(link).parent_path().filename().string().rfind(".quillex-", 0), 0u) << link;
    std::string const base = fs::path(link).filename().string();
    EXPECT_TRUE(base.size() > 4 && base.substr(base.size() - 4) == ".Zip") << link;
    EXPECT_EQ(fs::read_symlink(link).string(), at("a[1].Zip"));
    platform_drop_link(link);
    // symlink_status looks at the link itself. A plain exists on the path would follow it and
    // could not tell a removed link from a dangling one.
    EXPECT_FALSE(fs::exists(fs::symlink_status(link)));
    ::unsetenv("TMPDIR");
}

// One table of entry kinds, each seen through the descriptor of its directory
// as the walk, the tests and the removal see it.
TEST_F(PlatformTest, EntryKindsThroughTheDirectoryDescriptor)
{
    put("file.zip", "x");
    fs::create_directory(at("dir.zip"));
    fs::create_directory_symlink(at("dir.zip"), at("dir-link.zip"));
    fs::create_symlink(at("file.zip"), at("file-link.zip"));
    fs::create_symlink(at("missing.zip"), at("dangling.zip"));
    // Opening a FIFO for reading normally waits for a writer, and there is none here, so a probe
    // that blocked would hang the test instead of failing it.
    ASSERT_EQ(::mkfifo(at("pipe.zip").c_str(), 0644), 0);
    int const dir_fd = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    ASSERT_GE(dir_fd, 0);
    struct {
        // Each row is one entry: dangling.zip exists as a link although its target does not, while
        // missing.zip is never made and is the one row without an identity.
        char const* name;
        entry_kind kind;
        bool opens; // platform_probe_at gives a descriptor: a regular file, reached through a link or not
        bool link;
        bool exists;
    } const cases[] = {
        { "file.zip", entry_kind::other, true, false, true },
        { "dir.zip", entry_kind::directory, false, false, true },
        { "dir-link.zip", entry_kind::dir_link, false, true, true },
        { "file-link.zip", entry_kind::other, true, true, true },
        { "dangling.zip", entry_kind::other, false, true, true },
        { "pipe.zip", entry_kind::other, false, false, true },
        { "missing.zip", entry_kind::unknown, false, false, false },
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.name);
        platform_identity id;
        EXPECT_EQ(platform_kind_at(dir_fd, c.name, id), c.kind);
        if (c.kind != entry_kind::unknown) {
            struct stat st;
            // lstat, not stat: for a link the identity has to be the device and inode of the link
            // itself, not those of its target.
            ASSERT_EQ(::lstat(at(c.name).c_str(), &st), 0);
            EXPECT_EQ(id,
                (platform_identity {
                    static_cast<std::uint64_t>(st.st_dev), static_cast<std::uint64_t>(st.st_ino) }));
        }
        int const fd = platform_probe_at(dir_fd, c.name);
        EXPECT_EQ(fd >= 0, c.opens);
        // Also reached with a negative descriptor, for the rows where the probe opens nothing.
        platform_close(fd);
        EXPECT_EQ(platform_is_link_at(dir_fd, c.name), c.link);
        EXPECT_EQ(platform_exists_at(dir_fd, c.name), c.exists);
    }
    ::close(dir_fd);
}

TEST_F(PlatformTest, RemoveRefusesReadOnlyFilesAndDirectoriesAndKeepsLinkTargets)
{
    put("ro.zip", "x");
    put("rw.zip", "x");
    put("target.zip", "x");
    fs::create_directory(at("dir.zip"));
    fs::create_symlink(at("target.zip"), at("link.zip"));
    // Unlinking needs write permission on the directory, not on the file, so the system alone
    // would let ro.zip go. The EACCES expected below has to come from a look at the file's own
    // mode.
    ASSERT_EQ(::chmod(at("ro.zip").c_str(), 0444), 0);
    int const dir_fd = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    ASSERT_GE(dir_fd, 0);
    errno = 0;
    EXPECT_FALSE(platform_remove_at(dir_fd, "ro.zip"));
    EXPECT_EQ(errno, EACCES);
    EXPECT_TRUE(fs::exists(at("ro.zip")));
    EXPECT_TRUE(platform_remove_at(dir_fd, "rw.zip"));
    EXPECT_FALSE(fs::exists(at("rw.zip")));
    EXPECT_FALSE(platform_remove_at(dir_fd, "dir.zip"));
    EXPECT_TRUE(fs::is_directory(at("dir.zip")));
    // Removing the link must take away the name only; target.zip is checked afterwards and is
    // needed again for the log removal below.
    EXPECT_TRUE(platform_remove_at(dir_fd, "link.zip"));
    EXPECT_FALSE(fs::exists(fs::symlink_status(at("link.zip"))));
    EXPECT_TRUE(fs::exists(at("target.zip")));
    ::close(dir_fd);
    // The log's own removal takes a regular file only, never a link to one.
    fs::create_symlink(at("target.zip"), at("log-link"));
    EXPECT_FALSE(platform_remove_regular(at("log-link").c_str()));
    EXPECT_TRUE(fs::exists(fs::symlink_status(at("log-link"))));
    EXPECT_FALSE(platform_remove_regular(at("ro.zip").c_str()));
    // Comes last because log-link points to this file: while the target exists, the refusal above
    // is due to the link and not to a missing file.
    EXPECT_TRUE(platform_remove_regular(at("target.zip").c_str()));
    EXPECT_FALSE(fs::exists(at("target.zip")));
}

// The walk's way below the test directory, with openat2 and as on a kernel
// without it: the same answers either way.
TEST_F(PlatformTest, OpenBeneathFollowsNoLinkAndWantsTheDirectorySeen)
{
    fs::create_directories(at("a/b"));
    fs::create_directory(at("other"));
    fs::create_directory_symlink(at("a"), at("a-link"));
    put("a/file", "x");
    int const root_fd = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    ASSERT_GE(root_fd, 0);
    // Looks the identity up by path, independently of the call under test. It uses EXPECT because
    // a fatal ASSERT returns void and cannot stand in a lambda that returns a value.
    auto identity = [&](std::string const& rel) {
        platform_identity id;
        EXPECT_TRUE(platform_path_identity(at(rel), id));
        return id;
    };
    struct {
        // The position of a link decides the error: in the middle of the path, as in "a-link/b",
        // it gives ELOOP, and as the last part, as in "a-link", ENOTDIR. In the last row "a"
        // exists and could be opened, but its identity is not that of "other", so it counts as
        // gone and gives ENOENT.
        char const* rel;
        char const* seen; // the directory seen when it was listed
        int error; // 0: opened
    } const cases[] = {
        { "a", "a", 0 }, { "a/b", "a/b", 0 }, { "a//b", "a/b", 0 }, { "a-link/b", "a/b", ELOOP },
        { "a-link", "a", ENOTDIR }, { "..", "a", EXDEV }, // never out of the test directory
        { "a/file", "a/file", ENOTDIR }, { "a/missing", "a", ENOENT },
        { "a", "other", ENOENT }, // another directory now stands under the name
    };
    // The last pass of the loop leaves openat2 switched off. The destructor turns it on again on
    // every way out of the scope, so later tests in the same process are not affected.
    struct restore_openat2 {
        ~restore_openat2()
        {
            platform_without_openat2(false);
        }
    } const restore;
    for (bool const without : { false, true }) {
        platform_without_openat2(without);
        for (auto const& c : cases) {
            SCOPED_TRACE(std::string(c.rel) + (without ? " without openat2" : " with openat2"));
            errno = 0;
            int const fd = platform_open_beneath(root_fd, c.rel, identity(c.seen));
            if (c.error == 0) {
                EXPECT_GE(fd, 0) << std::strerror(errno);
                platform_identity got;
                // A valid descriptor is not enough: it has to refer to the very directory whose
                // identity was passed in.
                EXPECT_TRUE(platform_fd_identity(fd, got) && got == identity(c.seen));
            } else {
                EXPECT_EQ(fd, -1);
                EXPECT_EQ(errno, c.error) << std::strerror(errno);
            }
            platform_close(fd);
        }
    }
    ::close(root_fd);
}

TEST_F(PlatformTest, DirOpenReadsTheWholeListingAndRefusesALinkWhenAsked)
{
    put("a.zip", "x");
    fs::create_directory(at("sub"));
    fs::create_directory_symlink(at("sub"), at("sub-link"));
    platform_dir d;
    ASSERT_TRUE(platform_dir_open(dir, true, d));
    std::vector<std::string> names = d.entries;
    // A directory lists its entries in no fixed order, so they are sorted before the comparison.
    // "." and ".." belong to the expected listing.
    std::sort(names.begin(), names.end());
    EXPECT_EQ(names, (std::vector<std::string> { ".", "..", "a.zip", "sub", "sub-link" }));
    platform_close(d.fd);
    // Starts again from an empty value, so neither the closed descriptor nor the old entries carry
    // over into the next call.
    d = platform_dir {};
    // The second argument decides about a link as the last part of the path: true refuses it,
    // false follows it to the directory.
    EXPECT_FALSE(platform_dir_open(at("sub-link"), true, d));
    EXPECT_TRUE(platform_dir_open(at("sub-link"), false, d));
    platform_close(d.fd);
    d = platform_dir {};
    EXPECT_FALSE(platform_dir_open(at("a.zip"), false, d));
}

TEST_F(PlatformTest, OpenTextTakesOnlyRegularFiles)
{
    put("cfg", "x");
    fs::create_directory(at("dir"));
    // As no process writes to this FIFO, an open that waited for one would never return; the
    // expected answer is a null stream at once.
    ASSERT_EQ(::mkfifo(at("pipe").c_str(), 0644), 0);
    std::FILE* f = platform_open_text(at("cfg"));
    ASSERT_NE(f, nullptr);
    std::fclose(f);
    EXPECT_EQ(platform_open_text(at("dir")), nullptr);
    EXPECT_EQ(platform_open_text(at("pipe")), nullptr);
    EXPECT_EQ(platform_open_text(at("missing")), nullptr);
}

TEST_F(PlatformTest, ReadLineTakesCrLfAsOneNewlineAndSplitsLongLines)
{
    put("cfg", "one\r\ntwo\rthree\n" + std::string(130, 'x') + "\nlast");
    std::FILE* f = platform_open_text(at("cfg"));
    ASSERT_NE(f, nullptr);
    // Room for 124 characters and the terminating null. The line of 130 x therefore comes back as
    // 124 x without a newline, then as the remaining 6 x with one. The lone "\r" in "two\rthree"
    // is kept, and "last" ends at the end of the file without a newline.
    char line[125];
    std::vector<std::string> lines;
    while (platform_read_line(line, sizeof line, f))
        lines.emplace_back(line);
    std::fclose(f);
    EXPECT_EQ(lines,
        (std::vector<std::string> { "one\n", "two\rthree\n", std::string(124, 'x'), "xxxxxx\n", "last" }));
}

TEST_F(PlatformTest, CreateReportTakesOnlyARegularFile)
{
    std::string const victim = dir + "/victim";
    std::string const log = dir + "/run.log";
    struct {
        char const* name;
        // Runs just before the call, after victim and log have been removed, so each row builds
        // its own starting state.
        std::function<std::string()> layout; // returns the report name
        int error; // 0: created, or refused when refusal is set
        report_refusal refusal = report_refusal::none;
        bool log_open = false; // the log is open (else only named)
    } const cases[] = {
        { "New", [&] { return dir + "/new.jsonl"; }, 0 },
        { "OldIsTruncated",
            [&] {
                put("old.jsonl", "old lines\n");
                return dir + "/old.jsonl";
            },
            0 },
        { "LinkToFile",
            [&] {
                std::ofstream(victim, std::ios::binary) << "keep";
                (void)::symlink(victim.c_str(), (dir + "/l").c_str());
                return dir + "/l";
            },
            ELOOP },
        { "DanglingLink",
            [&] {
                (void)::symlink(victim.c_str(), (dir + "/d").c_str());
                return dir + "/d";
            },
            ELOOP },
        { "Directory",
            [&] {
                fs::create_directory(at("sub"));
                return at("sub");
            },
            EISDIR },
        { "FifoWithoutReader",
            [&] {
                (void)::mkfifo((dir + "/f1").c_str(), 0600);
                return dir + "/f1";
            },
            ENXIO },
        { "Device", [&] { return std::string("/dev/null"); }, EINVAL },
        { "TheOpenLog",
            [&] {
                // The stream is a temporary, closed at the end of the statement, so the bytes are
                // on file before the hard link is made. Victim and log are then two names of one
                // inode, which a comparison of names would not notice.
                std::ofstream(victim, std::ios::binary) << "keep";
                (void)::link(victim.c_str(), log.c_str());
                return victim;
            },
            0, report_refusal::is_log, true },
        { "TheLogByName",
            [&] {
                std::ofstream(victim, std::ios::binary) << "keep";
                (void)::link(victim.c_str(), log.c_str());
                return victim;
            },
            0, report_refusal::is_log, false },
        { "AnotherUsersFile",
            [&] {
                std::ofstream(victim, std::ios::binary) << "keep";
                (void)::chown(victim.c_str(), 4242, 4242);
                return victim;
            },
            0, report_refusal::foreign_owner },
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.name);
        fs::remove(victim);
        fs::remove(log);
        std::string const name = c.layout();
        // Kept for the check after a refusal: a file that was there must still hold "keep", and
        // the missing target of the dangling link must not have been created through it.
        bool const victim_was_there = fs::exists(victim);
        if (c.refusal == report_refusal::foreign_owner && ::geteuid() != 0) {
            fs::remove(victim);
            continue; // only root can give a file away
        }
        // Opened for appending, since "w" would truncate the inode shared with victim and destroy
        // the "keep" that is checked later.
        std::FILE* log_stream = c.log_open ? std::fopen(log.c_str(), "a") : nullptr;
        errno = 0;
        report_refusal refusal = report_refusal::none;
        std::FILE* f = platform_create_report(name.c_str(), log_stream, log.c_str(), refusal);
        if (log_stream != nullptr)
            std::fclose(log_stream);
        EXPECT_EQ(refusal, c.refusal);
        if (c.error != 0 || c.refusal != report_refusal::none) {
            EXPECT_EQ(f, nullptr);
            if (c.error != 0) {
                EXPECT_EQ(errno, c.error);
            }
            EXPECT_EQ(fs::exists(victim), victim_was_there);
            if (victim_was_there) {
                EXPECT_EQ(slurp("victim"), "keep");
            }
            continue;
        }
        ASSERT_NE(f, nullptr) << std::strerror(errno);
        // Output is buffered, so a failed write may show only in fclose; both results have to be
        // good before the file is read back.
        EXPECT_TRUE(std::fputs("line\n", f) >= 0 && std::fclose(f) == 0);
        EXPECT_EQ(slurp(fs::path(name).filename().string()), "line\n");
    }
    // The mask can be read only by setting another, hence the pair of calls that puts the old one
    // back at once.
    mode_t const mask = ::umask(0);
    ::umask(mask);
    struct stat st;
    ASSERT_EQ(::stat(at("new.jsonl").c_str(), &st), 0);
    // new.jsonl is left from the first row. With a mask of 022 the expected mode is 0644, with 077
    // it is 0600.
    EXPECT_EQ(st.st_mode & 0777, 0644u & ~mask);
}

TEST_F(PlatformTest, CreateReportRefusesAFifoThatHasAReader)
{
    std::string const fifo = dir + "/fifo";
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    // O_NONBLOCK lets the reading end open without a writer. With a reader present, opening the
    // FIFO for writing no longer fails with ENXIO, so the refusal has to come from the file type,
    // as EINVAL.
    int const reader = ::open(fifo.c_str(), O_RDONLY | O_NONBLOCK);
    ASSERT_GE(reader, 0);
    errno = 0;
    report_refusal refusal = report_refusal::none;
    EXPECT_EQ(platform_create_report(fifo.c_str(), nullptr, nullptr, refusal), nullptr);
    EXPECT_EQ(errno, EINVAL);
    ::close(reader);
}

} // namespace
