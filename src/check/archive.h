// Testing the entries of one directory against the archive types: which
// types claim an entry, the Testing text, and the one place that applies a
// verdict (screen, log, report, counters, removal).
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "run/platform.h"

/// A directory that was listed, held open until its last entry is reported.
struct listed_dir {
    int fd = -1; // its descriptor
    std::string shown; // its full path as the Testing text shows it, ending in "/"
    std::string rel; // its path below the test directory, "" or ending in "/"
    listed_dir() = default;
    listed_dir(listed_dir const&) = delete;
    listed_dir& operator=(listed_dir const&) = delete;
    ~listed_dir()
    {
        platform_close(fd);
    }
};

/// How a test ended.
enum class test_outcome {
    good, // status 0
    bad, // any other status
    locked, // the entry could not be opened as a regular file
    timeout, // stopped at the time limit
    interrupted, // stopped by an interrupt
};

/// One test of one entry against one archive type.
struct entry_test {
    std::shared_ptr<listed_dir> dir; // where the entry was listed
    std::string name; // the entry's name in dir
    std::int16_t type = 0; // the archive type
    bool earlier_good = false; // an earlier type found this entry good
    test_outcome outcome = test_outcome::good;
    int status = 0; // the tester's status, for good and bad
    double seconds = 0; // the tester's wall time
    bool withhold = false; // the file tested may not be the entry: never removed
};

/// Opens and lists the test directory path (a link to it is followed) into
/// listing and holds it. Ends the process with status 1 when it cannot be
/// listed.
[[nodiscard]] std::shared_ptr<listed_dir> open_test_dir(std::string const& path, platform_dir& listing);

/// With on, every Testing text shows the entry's full path as the recursive
/// scan does, also without -R.
void testing_shows_paths(bool on);

/// Notes the run's own files (the open log and report), which are never
/// tested. Call it once they are open, before the walk.
void note_own_files();

/// True when entry i of listing, a directory listed as dir_fd, is one of the
/// run's own files.
[[nodiscard]] bool is_own_file(int dir_fd, platform_dir const& listing, std::size_t i);

/// True when the entry name of the directory dir_fd is one of the run's own files.
[[nodiscard]] bool is_own_entry(int dir_fd, std::string const& name);

/// The archive types that test entry_name, in table order: every type in use
/// that claims it, or only the default type when not all are tested.
[[nodiscard]] std::vector<std::int16_t> claiming_types(char const* entry_name);

/// Counts the test for its type and writes its Testing text to the screen
/// and the log, flushed. Returns false when a write failed.
[[nodiscard]] bool show_testing(entry_test const& test);

/// Writes a line of the walk's own to the screen and the log, flushed.
/// Returns false when a write failed.
[[nodiscard]] bool show_line(std::string const& text);

/// Writes the verdict of test (with its Testing text first unless shown),
/// counts it, records it in the report and removes or moves a damaged
/// archive when asked, after its line is written. Returns false when a write
/// failed: nothing more is removed then.
[[nodiscard]] bool apply_verdict(entry_test const& test, bool shown);

/// The stream whose write failed and its error, once a write has failed.
struct write_failure {
    bool failed = false;
    char const* what = ""; // "standard output", "log file" or "report file"
    int error = 0;
};

/// The first write failure of the run.
[[nodiscard]] write_failure const& output_failure();

/// Ends the run as a write failure does, with what and error as its message
/// ("quillex: %s: %s"), unless a failure came first.
void fail_run(char const* what, int error);

/// True when the removal limit kept a file that would have been removed.
[[nodiscard]] bool removal_limit_kept();
