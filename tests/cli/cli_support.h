// Running the built quillex in a fresh directory and capturing what it does.
#pragma once

#include <gtest/gtest.h>

#include <map>
#include <set>
#include <string>
#include <vector>

/// What one run of quillex left behind.
struct run_result {
    std::string out;    // standard output, byte for byte
    std::string err;    // standard error, byte for byte
    int status = -1;    // exit status, or -1 when it was killed
    int signal = 0;     // the signal that killed it, 0 otherwise
    bool timed_out = false;
};

/// A fresh temporary directory per test, holding work/ (quillex's current
/// directory), home/ (an empty HOME) and bin/ (fake testers). The real
/// unzip's directory is on PATH after bin/.
class cli_test : public ::testing::Test {
protected:
    void SetUp() override;
    void TearDown() override;

    /// Runs quillex in work/ (or in cwd, relative to the root, when given)
    /// with args, the extra environment env (a value of "\x01" unsets a
    /// default variable) and stdin_bytes on standard input (none: /dev/null).
    run_result run(std::vector<std::string> const& args, std::map<std::string, std::string> const& env = {},
        std::string const* stdin_bytes = nullptr, std::string const& cwd = "work");

    // Builders; every name is relative to work/ unless it is absolute.
    std::string path(std::string const& name) const;  // full path of name
    void put_file(std::string const& name, std::string const& bytes);
    void put_good_zip(std::string const& name);
    void put_bad_zip(std::string const& name);         // truncated: unzip -t exits 9
    void put_dir(std::string const& name);
    void put_symlink(std::string const& name, std::string const& target);
    void make_read_only(std::string const& name);      // owner write bit off
    /// Writes an executable /bin/sh script named name into bin/ with body after "#!/bin/sh\n".
    void put_tester(std::string const& name, std::string const& body);
    std::string read_file(std::string const& name) const;
    bool exists(std::string const& name) const;

    /// The names in directory dir of work/ (recursively, as relative paths), sorted.
    std::set<std::string> snapshot(std::string const& dir = "") const;
    /// The entries of directory dir in the order the system lists them, without "." and "..".
    std::vector<std::string> listing(std::string const& dir = "") const;
    /// The texts of the entries of work/ that texts names, joined in the order the system lists them.
    std::string in_listing_order(std::map<std::string, std::string> const& texts) const;

    std::string root;  // the temporary directory
    std::string work;  // root + "/work"
    std::string home;  // root + "/home"
    std::string bin;   // root + "/bin"
};

/// True when the tests run as root, where permissions do not hold.
bool running_as_root();

/// The banner every run prints after the configuration notice.
inline constexpr char const banner[] = "\nQuillex Version 1.14\n\n";
/// The notice printed when no configuration file is found.
inline constexpr char const no_config[] = "quillex:  Config File not found.  Using default configuration.\n";
