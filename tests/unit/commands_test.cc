#include "check/commands.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

namespace fs = std::filesystem;

namespace {

// A fresh temporary directory in which fake programs are laid out.
class probe_test : public ::testing::Test {
protected:
    void SetUp() override
    {
        std::string templ = (fs::temp_directory_path() / "quillex-cmd-XXXXXX").string();
        ASSERT_NE(::mkdtemp(templ.data()), nullptr) << std::strerror(errno);
        root = templ;
    }

    void TearDown() override
    {
        std::error_code ec;
        fs::remove_all(root, ec);
    }

    // Creates name below root: a directory when it ends in "/", else an empty file.
    void put(std::string const& name)
    {
        fs::path const p = fs::path(root) / name;
        if (name.back() == '/') {
            fs::create_directories(p);
            return;
        }
        fs::create_directories(p.parent_path());
        std::ofstream(p).put('x');
    }

    // Creates and returns a directory whose absolute path is exactly length characters long.
    std::string dir_of_length(std::size_t length)
    {
        std::string dir = root;
        while (dir.size() < length) {
            std::size_t const room = length - dir.size() - 1;
            // Each name at most 200 characters; never leave a one-character gap for a lone "/".
            std::size_t const part = room > 200 ? (room - 200 < 2 ? 150 : 200) : room;
            dir += "/" + std::string(part, 'd');
        }
        fs::create_directories(dir);
        return dir;
    }

    std::string root;
};

TEST_F(probe_test, TriesTheCandidateThenEachProgramExtension)
{
    struct {
        char const* word;
        std::vector<std::string> present;
        int found;
    } const cases[] = {
        { "prog", { "prog" }, 1 }, // programs carry no extension here
        { "prog", { "prog.com" }, 1 }, { "prog", { "prog.exe" }, 1 }, { "prog", { "prog.cmd" }, 1 },
        { "prog", { "prog/" }, 1 }, // a directory passes the access test
        { "prog", { "prog.bat", "prog.sh", "progx" }, 0 }, { "prog.exe", { "prog.exe" }, 1 },
        { "prog.exe", { "prog.exe.cmd" }, 1 }, { "prog.", { "prog." }, 1 },
        { "prog.", { "prog..com", "prog..exe" }, 0 }, // a word ending in '.' gets no extension
    };
    int n = 0;
    for (auto const& c : cases) {
        SCOPED_TRACE(c.word + (" with " + (c.present.empty() ? "" : c.present[0])));
        std::string const dir = "case" + std::to_string(++n);
        put(dir + "/");
        for (std::string const& name : c.present)
            put(dir + "/" + name);
        EXPECT_EQ(probe_dir((root + "/" + dir).c_str(), c.word), c.found);
    }
}

TEST_F(probe_test, JoinsWithSlashUnlessTheDirectoryEndsInASeparator)
{
    put("plain/prog");
    put("back\\prog");
    put("drive:prog");
    put("slash/prog");
    struct {
        std::string directory;
        std::string word;
        int found;
    } const cases[] = {
        { root + "/plain", "prog", 1 }, { root + "/slash/", "prog", 1 },
        { root + "/back\\", "prog", 1 }, // no separator after a backslash
        { root + "/drive:", "prog", 1 }, // nor after a colon
        { root + "/back", "prog", 0 }, { "", root + "/plain/prog", 1 }, // the word alone
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.directory + " + " + c.word);
        EXPECT_EQ(probe_dir(c.directory.c_str(), c.word.c_str()), c.found);
    }
}

TEST_F(probe_test, KeepsEveryCandidateWithin259Characters)
{
    // The candidate is the directory, "/" and the one-letter word "p".
    struct {
        std::size_t dir_length;
        char const* file;
        int found;
    } const cases[] = {
        { 257, "p", 1 }, // a candidate of 259 characters
        { 258, "p", 0 }, // 260 characters: not looked at
        { 257, "p.com", 0 }, // no room for an extension
        { 253, "p.cmd", 1 }, // 255 + 4 still fits
        { 254, "p.com", 0 }, // 256 + 4 does not
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(std::to_string(c.dir_length) + "/" + c.file);
        std::string const dir = dir_of_length(c.dir_length);
        ASSERT_EQ(dir.size(), c.dir_length);
        std::ofstream(dir + "/" + c.file).put('x');
        EXPECT_EQ(probe_dir(dir.c_str(), "p"), c.found);
        fs::remove(dir + "/" + c.file);
    }
}

TEST_F(probe_test, SearchesEveryPathEntry)
{
    put("a/prog");
    put("b/");
    put("a/sub/prog");
    put("a/x:prog");
    put("a/x\\prog");
    std::string const a = root + "/a";
    std::string const b = root + "/b";
    struct {
        std::string word;
        std::string path; // "A" and "B" stand for the two directories
        bool path_set;
        int found;
    } const cases[] = {
        { "prog", "A", true, 1 },
        { "prog", "B:A", true, 1 },
        { "prog", "A:B", true, 1 }, // a later miss keeps the hit
        { "prog", " \tA\t :B", true, 1 },
        { "prog", "::B:: \t :A::", true, 1 },
        { "prog", "B", true, 0 },
        { "prog", "", true, 0 },
        { "prog", "", false, 0 },
        { "prog", "B;A", true, 0 }, // ';' is part of an entry here
        { "sub/prog", "A", true, 0 }, // a word with a directory part is not looked up
        { "x:prog", "A", true, 0 },
        { "x\\prog", "A", true, 0 },
        { a + "/prog", "B", true, 1 }, // found at its own place
        { a + "/prog", "", false, 1 },
    };
    for (auto const& c : cases) {
        std::string path;
        for (char ch : c.path)
            path += ch == 'A' ? a : ch == 'B' ? b : std::string(1, ch);
        SCOPED_TRACE(c.word + " along '" + path + "'");
        EXPECT_EQ(search_path(c.word.c_str(), c.path_set ? path.c_str() : nullptr), c.found);
    }
}

} // namespace
