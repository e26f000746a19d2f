// The one record of a run: option flags, test directory, log settings, the
// archive types and the counters. Every phase reads and writes it directly.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <string>
#include <string_view>
#include <vector>

/// One archive type: how it is named, which files it claims and how they are tested.
struct archiver {
    char name[21]; // display name, at most 20 characters
    char extension[8]; // extension that marks the type, upper case, at most 7
    char option; // letter that selects the type with -c
    char command[51]; // test command line, at most 50 characters
    std::int16_t count; // files matched to this type in this run
};

constexpr int max_archivers = 10;

/// The settings of a run, fields in their fixed order.
struct settings_record {
    std::int16_t delete_bad; // 1: delete every archive whose test fails
    char dir[101]; // directory whose files are tested
    char logname[26]; // name of the log file
    std::int16_t loglevel; // 0: no log, 1: bad files, 2: all files
    std::int16_t overwrite; // 1: remove the old log before the run
    std::int16_t append; // 1: append to the old log
    archiver archivers[max_archivers];
    std::int16_t default_archiver; // type tested when not all are; also the type under test
    std::int16_t archiver_count; // entries of archivers in use, 1 to 10
    std::int16_t test_all; // 1: test every file against every type in use
    std::int16_t recursive; // 1: walk the subdirectories of dir too
    std::int16_t good_files; // tests that passed
    std::int16_t bad_files; // tests that failed
    std::int16_t total_files; // sum of the types' counts, formed at the end
    std::int16_t deleted_files; // bad archives deleted
};

/// The one instance; all zero at program start.
extern settings_record settings;

/// The settings beyond the record above: parallel tests, the time limit, the
/// quarantine, the report and the exit status for scripts.
struct extra_settings {
    int jobs = 1; // tests run at once; 0: one per online processor
    int time_limit = 0; // seconds a test may run; 0: no limit
    std::string quarantine; // where removal moves bad files; empty: removal deletes
    std::string report; // JSON Lines report file; empty: none
    std::int16_t bad_exit = 0; // 1: a completed run with bad files exits with status 2
    std::vector<std::string> operands; // paths named after the options, in order; empty: dir
    std::string file_list; // NUL-separated list of paths to test, "-": standard input; empty: none
    std::int16_t quiet = 0; // 1: the screen leaves out good files
    int max_remove = 0; // files removed at most in a run; 0: no limit
    int mem_limit = 0; // MiB of decoder memory for the built-ins at once; 0: half the physical memory
};

/// The one instance; its defaults are those above.
extern extra_settings extra;

constexpr int max_jobs = 256; // highest value of -j and JOBS
constexpr int max_time_limit = 86400; // highest value of -T and TIMELIMIT, in seconds
constexpr std::size_t max_path_value = 4095; // longest quarantine or report name
constexpr int max_remove_limit = 999999999; // highest value of -M and MAXREMOVE
constexpr int max_mem_limit = 1048576; // highest value of MEMLIMIT, in MiB

/// The open log stream, or null while no log is open.
extern std::FILE* log_file;

/// Loads the built-in defaults; leaves entries 1 to 9, the counters and log_file alone.
void set_defaults();

/// Upper-cases the ASCII letters of text in place; every other byte stays.
void str_upper(char* text);

/// True for the white space that separates words: space, tab, newline,
/// vertical tab, form feed and carriage return; never a byte from 128 to 255.
constexpr bool is_white(char c)
{
    return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r';
}

/// The parts of a path between its "/", in order, the empty ones (from a
/// leading, doubled or trailing "/") left out; "." and ".." are kept.
[[nodiscard]] std::vector<std::string_view> path_parts(std::string_view path);

/// Turns every backslash of path into "/" and appends one "/" when the last
/// character is not one. The buffer must have room for one more character.
void dir_slash(char* path);

/// Replaces a fixed-width text field with at most its limit of characters of
/// text, cutting the rest, and keeps the field terminated.
template <std::size_t n> void copy_field(char (&field)[n], std::string_view text)
{
    std::size_t const len = text.size() < n - 1 ? text.size() : n - 1;
    text.copy(field, len);
    field[len] = '\0';
}

/// Reads text as a whole decimal number from 0 to max: one or more ASCII
/// digits and nothing else, leading zeros allowed. Returns false for anything
/// else, a value above max included, however many digits it has. max is
/// from 0 to INT_MAX.
[[nodiscard]] bool read_decimal(std::string_view text, int max, int& value);

/// Adds one to a counter, stopping at 32767 instead of wrapping.
void counter_add(std::int16_t& counter);

/// Adds two counters, stopping at 32767 instead of wrapping.
std::int16_t counter_sum(std::int16_t a, std::int16_t b);

constexpr std::int16_t counter_max = 32767;
