// The built-in testers: archives checked inside the program, without a process.
#pragma once

#include <atomic>
#include <chrono>

/// The formats with a built-in tester, named in a test command as "@zip" and so on.
enum class builtin_format { none, zip, gzip, bzip2, xz, zstd, sevenz };

/// The built-in named by word (a command's first word, "@zip" ...), or none
/// when word names no built-in.
[[nodiscard]] builtin_format builtin_named(char const* word);

/// When a built-in test is to give up: checked between blocks of work.
struct builtin_limits {
    bool has_deadline = false;                      // false: no time limit
    std::chrono::steady_clock::time_point deadline; // the test ends as a timeout after it
    std::atomic<bool> const* stop = nullptr;        // set: the run was interrupted; may be null
};

/// The statuses of a built-in test.
constexpr int builtin_sound = 0;      // the archive is sound
constexpr int builtin_damaged = 2;    // the archive is damaged, truncated or not of the format
constexpr int builtin_cannot = 81;    // a method, filter, encryption or split set it cannot judge
constexpr int builtin_io_error = 74;  // the file could not be read
constexpr int builtin_timed_out = -2; // the deadline passed first
constexpr int builtin_stopped = -3;   // the stop flag was set first

/// Checks the archive open for reading on fd (a regular file; the caller owns
/// fd and closes it; reads go through platform_read_at, never the file
/// position). Safe to call from several threads at once on different files.
/// Memory stays bounded whatever the archive's size.
[[nodiscard]] int builtin_check(builtin_format format, int fd, builtin_limits const& limits);
