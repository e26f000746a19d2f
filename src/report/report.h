// The JSON Lines report of a run: one record per test, then a summary.
#pragma once

#include <string>

#include "run/platform.h"

/// One test of one entry against one archive type, as the report records it.
struct report_record {
    std::string path; // the full path as the recursive Testing text shows it, exact bytes
    int type = 0; // index of the archive type in the settings' table
    int status = 0; // the tester's status; unused when has_status is false
    bool has_status = true; // false: the record's status is null (locked, timeout, interrupted)
    char const* verdict = "good"; // good, bad, locked, timeout or interrupted
    char const* action = "none"; // none, deleted, moved, kept, delete_failed or move_failed
    double seconds = 0; // the tester's wall time; 0 where no tester ran
    std::string moved_to; // the target as the Moving line shows it, when moved
};

/// Creates or truncates the report named by extra.report, when one is set,
/// without following a symbolic link. Ends the process with status 1 and a
/// message on standard error when it cannot be opened, is the log file or
/// is an existing file of another user. Call it after the log is opened.
void report_open();

/// The identity of the open report; false when there is none.
[[nodiscard]] bool report_identity(platform_identity& id);

/// Writes one record as one line and flushes it; counts it for the summary.
/// The line is written whole or not at all. Returns false when the write
/// failed (errno set). Does nothing without a report.
[[nodiscard]] bool report_write(report_record const& record);

/// True when the last record written can be replaced by report_amend
/// (always so without a report; never for a report on a pipe).
[[nodiscard]] bool report_can_amend();

/// Replaces the last record written with record (an outcome learned after
/// it was written). Returns false when the write failed (errno set).
[[nodiscard]] bool report_amend(report_record const& record);

/// Writes the summary line with the true counts of the records written, and
/// closes the report. Returns false when the write failed. Does nothing without a report.
[[nodiscard]] bool report_finish(bool interrupted, int exit_status);

/// Closes the report without a summary (after a fatal error).
void report_abandon();
