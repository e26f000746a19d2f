// Running the built quillex in a fresh directory and capturing what it does.
#pragma once

#include <gtest/gtest.h>

#include "tools.h"

#include <sys/types.h>

#include <chrono>
#include <functional>
#include <map>
#include <set>
#include <string>
#include <vector>

/// What one run of quillex left behind.
struct run_result {
    std::string out; // standard output, byte for byte
    std::string err; // standard error, byte for byte
    int status = -1; // exit status, or -1 when it was killed
    int signal = 0; // the signal that killed it, 0 otherwise
    bool timed_out = false;
};

/// One thing lay_out puts into work/ (or elsewhere, for an absolute name).
struct layout_entry {
    char kind; // 'd' directory, 'g' good zip, 'b' bad zip, 'f' plain file, 'l' symbolic link
    std::string name;
    std::string target = ""; // what a link points to
};

/// A fresh temporary directory per test, holding work/ (quillex's current
/// directory), home/ (an empty HOME) and bin/ (fake testers). The real
/// unzip's directory is on PATH after bin/.
class cli_test : public ::testing::Test {
protected:
    void SetUp() override;
    void TearDown() override;
    /// A fresh temporary directory for the next case of the same test.
    void fresh();

    /// Runs quillex in work/ (or in cwd, relative to the root, when given)
    /// with args, the extra environment env (a value of "\x01" unsets a
    /// default variable) and stdin_bytes on standard input (none: /dev/null).
    run_result run(std::vector<std::string> const& args, std::map<std::string, std::string> const& env = {},
        std::string const* stdin_bytes = nullptr, std::string const& cwd = "work");
    /// Runs quillex in work/ like run, with standard error on the pipe of standard output (all in out).
    run_result run_merged(std::vector<std::string> const& args);
    /// Starts quillex in the background as run does, with standard output and
    /// error on out and err and standard input on in (-1: /dev/null); the
    /// caller closes its copies. Returns its pid for collect, or -1 after
    /// adding a failure.
    pid_t start_background(std::vector<std::string> const& args, int out, int err,
        std::map<std::string, std::string> const& env = {}, int in = -1, std::string const& cwd = "work");
    /// The environment run gives quillex ("NAME=value"), changed by env as in run.
    std::vector<std::string> environment(std::map<std::string, std::string> const& env = {}) const;

    // Builders; every name is relative to work/ unless it is absolute.
    std::string path(std::string const& name) const; // full path of name
    void put_file(std::string const& name, std::string const& bytes);
    void put_good_zip(std::string const& name);
    void put_bad_zip(std::string const& name); // truncated: unzip -t exits 9
    void put_dir(std::string const& name);
    void put_symlink(std::string const& name, std::string const& target);
    void make_read_only(std::string const& name); // owner write bit off
    /// Makes each entry of layout, in order.
    void lay_out(std::vector<layout_entry> const& layout);
    /// Nests name/name/... below work/ past the longest path; returns the deepest (TearDown removes it).
    std::string put_deep_chain(std::string const& name);
    /// Writes an executable /bin/sh script named name into bin/ with body after "#!/bin/sh\n".
    void put_tester(std::string const& name, std::string const& body);
    std::string read_file(std::string const& name) const;
    bool exists(std::string const& name) const;
    /// work/ as the program names it.
    std::string top() const;
    /// text with every "@" replaced by the full path of work/.
    std::string at_work(std::string const& text) const;

    /// The names in directory dir of work/ (recursively, as relative paths), sorted.
    std::set<std::string> snapshot(std::string const& dir = "") const;
    /// The entries of directory dir in the order the system lists them, without "." and "..".
    std::vector<std::string> listing(std::string const& dir = "") const;
    /// The texts of the entries of work/ that texts names, joined in the order the system lists them.
    std::string in_listing_order(std::map<std::string, std::string> const& texts) const;

    std::string root; // the temporary directory
    std::string work; // root + "/work"
    std::string home; // root + "/home"
    std::string bin; // root + "/bin"
    std::string program; // the program run starts: quillex_bin() when empty

private:
    run_result run_program(std::vector<std::string> const& args,
        std::map<std::string, std::string> const& env, std::string const* stdin_bytes, std::string const& cwd,
        bool merged);

    std::vector<std::string> deep_chains; // made by put_deep_chain, removed by TearDown
};

/// True when the tests run as root, where permissions do not hold.
bool running_as_root();

/// The quillex under test: $QUILLEX_BIN, or the one built beside the tests.
std::string quillex_bin();
/// The first directory along the test's own PATH that holds program, or "" when none does.
std::string program_dir(std::string const& program);
/// The directory of the real unzip along the test's own PATH (found once; /usr/bin when none is).
std::string unzip_dir();
/// Pointers to the texts of strings, ended by a null pointer, for an argv or envp.
std::vector<char*> c_strings(std::vector<std::string>& strings);
/// Reads pipes out and err (-1: none) to their end, reaps pid; past limit kills it and its group.
run_result collect(pid_t pid, int out, int err, std::chrono::seconds limit);
/// Waits (a bounded while, polling every 10 ms) until done() holds; false when it never did.
bool wait_until(
    std::function<bool()> const& done, std::chrono::milliseconds limit = std::chrono::seconds(30));
/// text with every "@" replaced by with.
std::string replace_at(std::string const& text, std::string const& with);
/// A count as the summary writes it: left-aligned in three columns.
std::string pad(int n);
/// The summary's totals line; with removed >= 0 it ends with "Total <removed_as>: removed".
std::string totals(int files, int good, int bad, int removed = -1, std::string const& removed_as = "Deleted");

/// The banner every run prints after the configuration notice.
inline constexpr char const banner[] = "\nQuillex Version 1.14\n\n";
/// The notice printed when no configuration file is found.
inline constexpr char const no_config[] = "quillex:  Config File not found.  Using default configuration.\n";
/// The first line of every run in the log.
inline std::string const log_begin = "*** Begin Testing Run ***\n";
/// The last line of a run that was not interrupted, in the log, with the blank line after it.
inline std::string const log_end = "*** End Testing Run ***\n\n";
