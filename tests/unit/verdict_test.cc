#include "check/verdict.h"

#include <fcntl.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

namespace {

TEST(StatusMeansDamageTest, FollowsEachTestersDocumentedCodes)
{
    struct {
        char const* command;
        int status;
        bool damage;
    } const cases[] = {
        {"unzip -t", 2, true},
        {"unzip -t", 3, true},
        {"unzip -t", 9, true},
        {"unzip -t", 51, true},
        {"unzip -t", 1, false},   // a warning on a sound archive
        {"unzip -t", 81, false},  // a method it cannot decode
        {"unzip -t", 82, false},  // wrong password
        {"unzip -t", 10, false},  // its own usage error
        {"/usr/bin/unzip -tq", 2, true},
        {"UNZIP.EXE -t", 2, true},
        {"unzip.Exe -t", 81, false},
        {"nice unzip -t", 81, false},
        {"timeout 600 unzip -t", 2, true},
        {"zip -T", 2, true},
        {"zip -T", 3, true},
        {"zip -T", 8, false},
        {"7z t", 2, true},
        {"7z t", 1, false},
        {"7za t", 255, false},
        {"7zr t", 2, true},
        {"7zz t", 7, false},
        {"gzip -t", 1, true},
        {"gzip -t", 2, false},
        {"xz -t", 1, true},
        {"xz -t", 2, false},
        {"bzip2 -t", 2, true},
        {"bzip2 -t", 1, false},
        {"unrar t", 3, true},
        {"rar t", 13, true},
        {"unrar t", 2, false},
        {"tar -tf", 2, true},
        {"bsdtar -tf", 1, false},
        {"@zip", 2, true},
        {"@gzip", 2, true},
        {"@7z", 2, true},
        {"@xz", 81, false},
        {"@bzip2", 74, false},
        {"@zstd", 1, false},
        {"mytester", 1, true},
        {"mytester", 125, true},
        {"mytester", 126, false},
        {"mytester", 127, false},
        {"mytester", 128, false},
        {"mytester", 137, false},
        {"mytester", -1, false},
        {"mytester", 0, false},
        {"unzipper -t", 81, true},
        {"\"unzip\" -t", 81, true},
    };
    for (auto const& c : cases) {
        EXPECT_EQ(status_means_damage(c.command, c.status), c.damage) << c.command << " status " << c.status;
    }
}

// Removal also needs the type's own extension, no earlier good verdict and
// no split set; these cases run in a scratch directory for the split parts.
class RemovalAllowedTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        std::string templ = (std::filesystem::temp_directory_path() / "quillex-verdict-XXXXXX").string();
        ASSERT_NE(::mkdtemp(templ.data()), nullptr);
        dir = templ;
        ASSERT_NE(::getcwd(old_cwd, sizeof old_cwd), nullptr);
        ASSERT_EQ(::chdir(dir.c_str()), 0);
    }
    void TearDown() override
    {
        ASSERT_EQ(::chdir(old_cwd), 0);
        std::filesystem::remove_all(dir);
    }
    std::string dir;
    char old_cwd[4096];
};

TEST_F(RemovalAllowedTest, NeedsDamageOwnExtensionNoGoodVerdictAndNoSplitSet)
{
    std::ofstream("split.z01") << "x";
    std::ofstream("upper.Z01") << "x";
    struct {
        char const* extension;
        char const* entry;
        int status;
        bool earlier_good;
        bool allowed;
    } const cases[] = {
        {".ZIP", "a.zip", 2, false, true},
        {".ZIP", "a.ZiP", 9, false, true},
        {"ZIP", "a.zip", 2, false, true},
        {".ZIP", "a.zipx", 2, false, false},
        {".Z", "a.zip", 2, false, false},
        {"", "a.zip", 2, false, false},
        {".ZIP", "a.zip", 81, false, false},
        {".ZIP", "a.zip", 2, true, false},
        {".ZIP", "split.zip", 2, false, false},
        {".ZIP", "upper.zip", 2, false, false},
        {".ZIP", "other.zip", 2, false, true},
    };
    int const dir_fd = ::open(".", O_RDONLY | O_DIRECTORY);
    ASSERT_GE(dir_fd, 0);
    for (auto const& c : cases) {
        EXPECT_EQ(removal_allowed("unzip -t", c.extension, dir_fd, c.entry, c.status, c.earlier_good), c.allowed)
            << c.extension << " " << c.entry << " " << c.status << " " << c.earlier_good;
    }
    ::close(dir_fd);
}

} // namespace
