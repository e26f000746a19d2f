#include "run/platform.h"

#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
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
    put("a[1].Zip", "the real file");
    std::string link;
    ASSERT_TRUE(platform_plain_link(at("a[1].Zip"), "a[1].Zip", link));
    EXPECT_EQ(link.find_first_of("*?["), std::string::npos) << link;
    EXPECT_EQ(fs::path(link).parent_path().filename().string().rfind(".quillex-", 0), 0u) << link;
    std::string const base = fs::path(link).filename().string();
    EXPECT_TRUE(base.size() > 4 && base.substr(base.size() - 4) == ".Zip") << link;
    EXPECT_EQ(fs::read_symlink(link).string(), at("a[1].Zip"));
    platform_drop_link(link);
    EXPECT_FALSE(fs::exists(fs::symlink_status(link)));
    ::unsetenv("TMPDIR");
}

TEST_F(PlatformTest, ProbeAcceptsOnlyRegularFiles)
{
    put("file.zip", "x");
    fs::create_directory(at("dir.zip"));
    ASSERT_EQ(::mkfifo(at("pipe.zip").c_str(), 0644), 0);
    fs::create_symlink(at("file.zip"), at("link.zip"));
    fs::create_symlink(at("missing.zip"), at("dangling.zip"));
    EXPECT_TRUE(platform_probe(at("file.zip").c_str()));
    EXPECT_TRUE(platform_probe(at("link.zip").c_str()));
    EXPECT_FALSE(platform_probe(at("dir.zip").c_str()));
    EXPECT_FALSE(platform_probe(at("pipe.zip").c_str()));
    EXPECT_FALSE(platform_probe(at("dangling.zip").c_str()));
    EXPECT_FALSE(platform_probe(at("missing.zip").c_str()));
}

TEST_F(PlatformTest, RemoveRefusesReadOnlyFilesAndDirectoriesAndKeepsLinkTargets)
{
    put("ro.zip", "x");
    put("rw.zip", "x");
    put("target.zip", "x");
    fs::create_directory(at("dir.zip"));
    fs::create_symlink(at("target.zip"), at("link.zip"));
    ASSERT_EQ(::chmod(at("ro.zip").c_str(), 0444), 0);
    EXPECT_FALSE(platform_remove(at("ro.zip").c_str()));
    EXPECT_TRUE(fs::exists(at("ro.zip")));
    EXPECT_TRUE(platform_remove(at("rw.zip").c_str()));
    EXPECT_FALSE(fs::exists(at("rw.zip")));
    EXPECT_FALSE(platform_remove(at("dir.zip").c_str()));
    EXPECT_TRUE(fs::is_directory(at("dir.zip")));
    EXPECT_TRUE(platform_remove(at("link.zip").c_str()));
    EXPECT_TRUE(fs::exists(at("target.zip")));
}

TEST_F(PlatformTest, FileKindNeverFollowsALinkIntoADirectory)
{
    put("file", "x");
    fs::create_directory(at("sub"));
    fs::create_directory_symlink(at("sub"), at("sub-link"));
    fs::create_symlink(at("file"), at("file-link"));
    fs::create_symlink(at("missing"), at("dangling"));
    EXPECT_EQ(platform_file_kind(at("file").c_str()), entry_kind::other);
    EXPECT_EQ(platform_file_kind(at("sub").c_str()), entry_kind::directory);
    EXPECT_EQ(platform_file_kind(at("sub-link").c_str()), entry_kind::dir_link);
    EXPECT_EQ(platform_file_kind(at("file-link").c_str()), entry_kind::other);
    EXPECT_EQ(platform_file_kind(at("dangling").c_str()), entry_kind::other);
    EXPECT_EQ(platform_file_kind(at("missing").c_str()), entry_kind::unknown);
}

TEST_F(PlatformTest, DirOpenReadsTheWholeListingAndRefusesALinkWhenAsked)
{
    put("a.zip", "x");
    fs::create_directory(at("sub"));
    fs::create_directory_symlink(at("sub"), at("sub-link"));
    platform_dir d;
    ASSERT_TRUE(platform_dir_open(dir, true, d));
    std::vector<std::string> names = d.entries;
    std::sort(names.begin(), names.end());
    EXPECT_EQ(names, (std::vector<std::string>{".", "..", "a.zip", "sub", "sub-link"}));
    platform_dir_close(d);
    EXPECT_FALSE(platform_dir_open(at("sub-link"), true, d));
    EXPECT_TRUE(platform_dir_open(at("sub-link"), false, d));
    platform_dir_close(d);
    EXPECT_FALSE(platform_dir_open(at("a.zip"), false, d));
}

TEST_F(PlatformTest, OpenTextTakesOnlyRegularFiles)
{
    put("cfg", "x");
    fs::create_directory(at("dir"));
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
    char line[125];
    std::vector<std::string> lines;
    while (platform_read_line(line, sizeof line, f))
        lines.emplace_back(line);
    std::fclose(f);
    EXPECT_EQ(lines, (std::vector<std::string>{"one\n", "two\rthree\n", std::string(124, 'x'), "xxxxxx\n", "last"}));
}

} // namespace
