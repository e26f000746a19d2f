// The command line: its scanner and the options that act on the settings.
#pragma once

/// The scanner's state over one pass of the argument vector.
struct option_scanner {
    int arg_index = 1; // index of the next argument to look at
    char const* cluster = ""; // letters not yet taken from the current group
    char switch_char = '\0'; // first character of the group's argument ("-")
    char const* option_value = nullptr; // value of the option just returned; null for none
    bool finished = false; // set once the end of the options has been reported
    bool failed = false; // the "?" just returned stands for an undefined letter or a missing value
};

/// The one scanner of the process.
extern option_scanner option_scan;

/// What next_option returns when the options are over.
constexpr int option_end = -1;

/// The letters parse_options knows; a letter followed by ":" takes a value.
inline constexpr char const option_letters[] = "?hvDdEeRraol:f:c:t:pj:T:m:J:xF:qM:";

/// Puts the scanner back into its start state, before the first argument.
void option_scanner_reset();

/// Returns the next option letter of argv (its value in option_scan.option_value),
/// "?" after writing a message to standard error for an undefined letter or a
/// missing value (option_scan.failed set then), or option_end. Arguments are
/// never reordered; the options end at the first argument that is not one, at
/// a lone "-" and after "--". "--help" is "h" and "--version" is "v"; any other
/// argument beginning with "--" is an undefined letter "-".
int next_option(int argc, char** argv, char const* option_string);

/// Applies the command line to the settings, option by option, and keeps the
/// arguments after the options as the operands. Returns only when the run is
/// to go on; the screens end the process with status 0, bad values and
/// usage errors with status 1.
void parse_options(int argc, char** argv);
