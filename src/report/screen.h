// Writing the run's screen text: to a terminal at once, to a pipe or a file
// in whole lines; on standard error when the report takes standard output;
// and the progress line on a terminal that does not show the screen.
#pragma once

#include <cstdint>
#include <string>

/// Decides where and how the screen is written; call it once, after the
/// options and before the banner. With report_to_stdout the report keeps
/// standard output (screen_report_fd) and the screen, text already buffered
/// included, goes to standard error from here on.
void screen_open(bool report_to_stdout);

/// The descriptor left for a report on standard output, or -1.
[[nodiscard]] int screen_report_fd();

/// Writes text to the screen and flushes it: on a terminal at once, to a
/// pipe or a file every line as soon as it is whole, never a part of one.
/// Returns false once a write has failed (errno holds its error).
[[nodiscard]] bool screen_write(std::string const& text);

/// Hands everything held to the system, and erases the progress line for
/// good: at the end of the run. Returns false once a write has failed.
[[nodiscard]] bool screen_flush();

/// Makes way for a line on standard error: what the screen has written is
/// flushed first, and the progress line erased.
void screen_before_error();

/// Counts one verdict for the progress line (bytes: the size of the file
/// tested) and redraws it, at most ten times a second.
void screen_progress(bool bad, std::uint64_t bytes);

/// True while the progress line is drawn, so that a caller can skip the work
/// of finding a file's size when it is not.
[[nodiscard]] bool screen_progress_on();

/// A count with a comma between groups of three digits: "1,234,567".
[[nodiscard]] std::string screen_count(std::uint64_t n);

/// A number of bytes in B, KB, MB, GB or TB (powers of 1000): "512 B", "1.5 MB".
[[nodiscard]] std::string screen_bytes(double bytes);
