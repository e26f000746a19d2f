// A fresh temporary directory per unit test, with small helpers to fill it.
#pragma once

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

class ScratchDirTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        std::string templ = (std::filesystem::temp_directory_path() / "quillex-unit-XXXXXX").string();
        ASSERT_NE(::mkdtemp(templ.data()), nullptr);
        dir = templ;
        ::unsetenv("COMSPEC");
    }
    void TearDown() override
    {
        ::unsetenv("COMSPEC");
        std::error_code ec;
        std::filesystem::permissions(
            dir, std::filesystem::perms::owner_all, std::filesystem::perm_options::add, ec);
        std::filesystem::remove_all(dir, ec);
    }
    std::string at(std::string const& name) const
    {
        return dir + "/" + name;
    }
    void put(std::string const& name, std::string const& bytes) const
    {
        std::ofstream(at(name), std::ios::binary) << bytes;
    }
    std::string slurp(std::string const& name) const
    {
        std::ifstream in(at(name), std::ios::binary);
        std::stringstream s;
        s << in.rdbuf();
        return s.str();
    }
    // A tester that records each argument it gets on a line of its own in args.txt.
    std::string recording_tester() const
    {
        std::string const script = at("record.sh");
        put("record.sh", "for a in \"$@\"; do printf '%s\\n' \"$a\"; done > '" + at("args.txt") + "'\n");
        return "sh '" + script + "'";
    }
    std::string dir;
};
