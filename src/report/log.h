// The run's log file.
#pragma once

/// Settles the log options, removes the old log when overwriting and, at
/// levels 1 and 2, opens the log and writes the begin banner. Ends the process
/// with status 1 on conflicting options or a log that cannot be opened.
void open_log();

/// Writes to the log when it is open; does nothing otherwise. Write errors are not looked at.
[[gnu::format(printf, 1, 2)]] void log_printf(char const* format, ...);

/// Flushes the log when it is open.
void log_flush();
