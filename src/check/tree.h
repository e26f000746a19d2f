// The recursive walk of the test directory.
#pragma once

#include "check/jobs.h"

#include <memory>
#include <string>

/// Walks the test directory path and every directory below it breadth
/// first, handing each entry that is not a directory to the tests. A
/// directory that cannot be opened beneath the test directory, or listed, is
/// reported and skipped; the walk goes on and the run ends with status 1.
/// Says how the run ended.
jobs_end scan_tree(std::string const& path);

/// Starts the walk below root, whose listing is listing; tree_next then
/// yields the walk's items to the window, and tree_end lets go of what the
/// walk holds once it is over or stopped.
void tree_begin(std::shared_ptr<listed_dir> root, platform_dir listing);
[[nodiscard]] bool tree_next(window_item& item);
void tree_end();
