// What a run tests: the test directory, or the paths named after the options
// and in a file list, one after another in one run.
#pragma once

#include "check/jobs.h"

/// Tests what the run names and says how it ended: the test directory when
/// no path is named; one directory operand alone exactly as the test
/// directory; otherwise every operand, then every path of the file list, in
/// order, each directory scanned (walked under -R) and each file tested as
/// an entry of its directory, every Testing text showing the path. Every
/// operand is checked first: one that is missing, or neither a directory
/// nor a regular file, ends the process with status 1 before anything is
/// tested, and so does a file list that cannot be opened.
jobs_end scan_run();

/// The longest path read from a file list; a longer one is refused.
constexpr std::size_t max_list_path = 65536;
