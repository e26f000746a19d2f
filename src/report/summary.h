// The end-of-run summary.
#pragma once

/// Prints the per-type counts and totals, and repeats them with the end
/// banner in the log. Prints nothing when no file matched.
void print_summary();
