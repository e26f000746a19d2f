// The recursive walk of the test directory.
#pragma once

#include "check/jobs.h"

/// Walks the test directory and every directory below it breadth first,
/// handing each entry that is not a directory to the tests. A directory that
/// cannot be opened beneath the test directory, or listed, is reported and
/// skipped; the walk goes on and the run ends with status 1. Says how the
/// run ended.
jobs_end scan_tree();
