// The end-of-run summary.
#pragma once

/// Prints the per-type counts and totals, and repeats them in the log with
/// the end banner, or after an interrupt with the interrupted banner. Prints
/// nothing when no file matched (the interrupted banner still goes to the
/// log). Returns null, or the name of the stream whose write failed (errno set).
/// With moved, the total of removed files is "Total Moved", else "Total Deleted".
[[nodiscard]] char const* print_summary(bool interrupted, bool moved);
