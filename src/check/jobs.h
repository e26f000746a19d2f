// Running the tests of a walk: up to n testers at once, built-in tests
// queued beside them, their verdicts applied strictly in listing order. One
// test at a time is a window of one.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "check/archive.h"
#include "check/runner.h"

/// What the walk hands to the window, in listing order.
struct window_item {
    enum class kind {
        entry, // an entry to test against types
        line, // a line of the walk's own, for the screen and the log
        dir_error, // a directory that could not be listed: a system error line, and it is skipped
        notice, // a path that cannot be tested as asked: its message on standard error
    };
    kind what = kind::entry;
    std::shared_ptr<listed_dir> dir; // entry: the directory it was listed in
    std::string name; // entry: its name there
    std::vector<std::int16_t> types; // entry: the archive types that test it, in table order
    bool link = false; // entry: it is a symbolic link
    std::string text; // line: the text (screen and log); dir_error: the path; notice: the message
    int error = 0; // dir_error: the error number
};

/// The walk's side of the window: next fills item with the next item in
/// listing order and returns true, or returns false when the walk is over.
class window_source {
public:
    virtual ~window_source() = default;
    [[nodiscard]] virtual bool next(window_item& item) = 0;
};

/// How the run of the window ended.
struct jobs_end {
    int interrupt = 0; // the signal that interrupted the run, or 0
    bool dir_skipped = false; // a directory below the test directory could not be listed
    bool path_refused = false; // a path named for testing could not be tested as asked
    write_failure output; // the first write of the run that failed, when one did
};

/// Where the window writes what it applies: the screen, the log, the
/// report and the removals of archive.h, or a unit test's record.
class window_output {
public:
    virtual ~window_output() = default;
    /// show_testing: false when a write failed.
    [[nodiscard]] virtual bool testing(entry_test const& test) = 0;
    /// apply_verdict: false when a write failed.
    [[nodiscard]] virtual bool verdict(entry_test const& test, bool shown) = 0;
    /// show_line: false when a write failed.
    [[nodiscard]] virtual bool line(std::string const& text) = 0;
    /// A directory that could not be listed: its system error line.
    virtual void dir_error(std::string const& path, int error) = 0;
    /// A path that cannot be tested as asked: its message on standard error.
    virtual void notice(std::string const& text) = 0;
    /// True once a write has failed.
    [[nodiscard]] virtual bool failed() = 0;
};

/// Tests every entry that source yields, up to extra.jobs tests at once,
/// and applies their verdicts in order. Returns when the walk is over, an
/// interrupt stopped it or a write failed (then in output); no tester
/// is left running then.
jobs_end jobs_run(window_source& source);

/// The window itself: tests every entry that source yields with runner, up
/// to n at once, and writes to out in listing order.
jobs_end jobs_run(window_source& source, test_runner& runner, window_output& out, int n);

/// The window's bound on items listed and not yet reported, for n tests at once.
[[nodiscard]] std::size_t jobs_window_size(int n);

/// The window's bound on directories with entries in it (each holds its
/// descriptor), for n tests at once.
[[nodiscard]] std::size_t jobs_window_dirs(int n);

/// Writes path's system error line on standard error, the name made safe.
void jobs_report_dir_error(std::string const& path, int error);
