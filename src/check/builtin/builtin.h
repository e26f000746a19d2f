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
    bool has_deadline = false; // false: no time limit
    std::chrono::steady_clock::time_point deadline; // the test ends as a timeout after it
    std::atomic<bool> const* stop = nullptr; // set: the run was interrupted; may be null
};

/// What a built-in test found.
enum class builtin_status {
    sound, // the archive is sound
    damaged, // the archive is damaged, truncated or not of the format
    cannot, // a method, filter, encryption or split set it cannot judge
    io_error, // the file could not be read
    timed_out, // the deadline passed first
    stopped, // the stop flag was set first
    declined, // a way of checking that did not take this file: another one does
};

/// The statuses builtin_check gives: the exit status an outside tester gives
/// for what the test found, or, for a test that ended before a verdict, one
/// of the last two.
constexpr int builtin_sound = 0;
constexpr int builtin_damaged = 2;
constexpr int builtin_cannot = 81;
constexpr int builtin_io_error = 74;
constexpr int builtin_timed_out = -2;
constexpr int builtin_stopped = -3;

/// The status builtin_check gives for status.
[[nodiscard]] constexpr int builtin_exit_status(builtin_status status)
{
    switch (status) {
    case builtin_status::sound:
        return builtin_sound;
    case builtin_status::damaged:
        return builtin_damaged;
    case builtin_status::io_error:
        return builtin_io_error;
    case builtin_status::timed_out:
        return builtin_timed_out;
    case builtin_status::stopped:
        return builtin_stopped;
    case builtin_status::cannot:
    case builtin_status::declined:
        break;
    }
    return builtin_cannot;
}

/// Checks the archive open for reading on fd (a regular file; the caller owns
/// fd and closes it; reads go through platform_read_at, never the file
/// position). Safe to call from several threads at once on different files.
/// Memory stays bounded whatever the archive's size. Returns what
/// builtin_exit_status gives for what the test found.
[[nodiscard]] int builtin_check(builtin_format format, int fd, builtin_limits const& limits);
