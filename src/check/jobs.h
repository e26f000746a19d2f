// Running the tests of a walk: up to n at once, their verdicts applied
// strictly in listing order. One test at a time is a window of one.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "check/archive.h"

/// What the walk hands to the window, in listing order.
struct window_item {
    enum class kind {
        entry, // an entry to test against types
        line, // a line of the walk's own, for the screen and the log
        dir_error, // a directory that could not be listed: a system error line, and it is skipped
        notice, // a path that cannot be tested as asked: its message on standard error
    };
    kind what = kind::entry;
    std::shared_ptr<listed_dir> dir;  // entry: the directory it was listed in
    std::string name;                 // entry: its name there
    std::vector<std::int16_t> types;  // entry: the archive types that test it, in table order
    bool link = false; // entry: it is a symbolic link
    std::string text; // line: the text (screen and log); dir_error: the path; notice: the message
    int error = 0;                    // dir_error: the error number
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
    int interrupt = 0;       // the signal that interrupted the run, or 0
    bool dir_skipped = false; // a directory below the test directory could not be listed
    bool path_refused = false; // a path named for testing could not be tested as asked
    write_failure output;      // the first write of the run that failed, when one did
};

/// Tests every entry that source yields, up to extra.jobs tests at once,
/// and applies their verdicts in order. Returns when the walk is over, an
/// interrupt stopped it or a write failed (then in output); no tester
/// is left running then.
jobs_end jobs_run(window_source& source);

/// The window's bound on items listed and not yet reported, for n tests at once.
[[nodiscard]] std::size_t jobs_window_size(int n);

/// One step of a window as plain data: which test ends next. Exposed for the
/// unit tests: given the order in which the tests end (one named before it
/// can have started ends as soon as it runs; one not named never ends),
/// returns the order in which their verdicts are applied (test numbers in
/// listing order) with up to n running at once.
[[nodiscard]] std::vector<int> jobs_apply_order(int count, int n, std::vector<int> const& end_order);

/// Writes path's system error line on standard error, the name made safe.
void jobs_report_dir_error(std::string const& path, int error);
