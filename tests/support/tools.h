// The outside programs that tests run: a test that needs one skips, naming
// it, where it is not installed, instead of failing.
#pragma once

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <initializer_list>
#include <set>
#include <sstream>
#include <string>
#include <vector>

/// The first of programs that is not an executable file in a directory of
/// the test's own PATH, or "" when every one is there.
inline std::string missing_tool(std::vector<std::string> const& programs)
{
    char const* const path = std::getenv("PATH");
    for (std::string const& program : programs) {
        std::stringstream dirs(path != nullptr ? path : "/usr/bin:/bin");
        std::string dir;
        bool found = false;
        while (!found && std::getline(dirs, dir, ':')) {
            std::string const file = (dir.empty() ? std::string(".") : dir) + "/" + program;
            struct stat st;
            found
                = ::stat(file.c_str(), &st) == 0 && S_ISREG(st.st_mode) && ::access(file.c_str(), X_OK) == 0;
        }
        if (!found)
            return program;
    }
    return "";
}

/// Ends the running test as skipped, naming the program, when one of the
/// programs given is missing. Use it in a test's body or in SetUp.
#define SKIP_WITHOUT_TOOLS(...)                                                                              \
    if (std::string const skip_missing_tool_ = missing_tool({ __VA_ARGS__ }); !skip_missing_tool_.empty())   \
    GTEST_SKIP() << skip_missing_tool_ << " is not installed"

/// For a table whose rows need different programs: a row whose programs
/// are missing is passed over, and once the others are checked the test
/// ends as skipped, naming what was missing (SKIP_IF_ROWS_LACKED_TOOLS).
class tool_rows {
public:
    /// True when every one of programs is there; otherwise notes the missing one.
    bool have(std::vector<std::string> const& programs)
    {
        std::string const missing = missing_tool(programs);
        if (!missing.empty())
            missing_.insert(missing);
        return missing.empty();
    }
    /// The missing programs, joined by ", "; "" when none was.
    std::string missing() const
    {
        std::string joined;
        for (std::string const& program : missing_)
            joined += (joined.empty() ? "" : ", ") + program;
        return joined;
    }

private:
    std::set<std::string> missing_;
};

#define SKIP_IF_ROWS_LACKED_TOOLS(rows)                                                                      \
    if (std::string const skip_rows_missing_ = (rows).missing(); !skip_rows_missing_.empty())                \
    GTEST_SKIP() << skip_rows_missing_ << " is not installed: the cases that need it were not checked"
