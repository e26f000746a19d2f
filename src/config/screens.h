// The help screen, the version screen and the configuration report.
#pragma once

/// Prints the help screen on standard output, with the test directory, the
/// log name and the archive types as the settings hold them now.
void print_help();

/// Prints the version screen on standard output: the version, the build's
/// date and time, and the credits.
void print_version();

/// Prints the configuration report on standard output. Before the first
/// archive type and every fourth one after it, it waits for one character of
/// standard input (at the end of the input it goes on at once).
void print_config();
