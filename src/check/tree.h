// The walks of a directory: its own listing (the flat scan) and, under -R,
// every directory below it breadth first.
#pragma once

#include "check/jobs.h"

#include <cstddef>
#include <deque>
#include <memory>
#include <string>

#include "queue.h"

/// Lists and tests the test directory path, every entry that a type claims;
/// says how the run ended. Ends the process with status 1 when it cannot be
/// listed.
jobs_end scan_flat(std::string const& path);

/// Walks the test directory path and every directory below it breadth
/// first, handing each entry that is not a directory to the tests. A
/// directory that cannot be opened beneath the test directory, or listed, is
/// reported and skipped; the walk goes on and the run ends with status 1.
/// Says how the run ended.
jobs_end scan_tree(std::string const& path);

/// The entries of dir's listing that a type claims, the run's own files
/// left out. The directory is let go once its last entry is handed out.
class flat_walk final : public window_source {
public:
    flat_walk(std::shared_ptr<listed_dir> dir, platform_dir listing);
    [[nodiscard]] bool next(window_item& item) override;

private:
    std::shared_ptr<listed_dir> dir_;
    platform_dir listing_;
    std::size_t next_ = 0;
};

/// The breadth-first walk below root, whose listing is listing: every entry
/// that is not a directory, and a line for each directory that cannot be
/// listed. What the walk holds is let go when it is destroyed, over or not.
class tree_walk final : public window_source {
public:
    tree_walk(std::shared_ptr<listed_dir> root, platform_dir listing);
    ~tree_walk() override;
    tree_walk(tree_walk const&) = delete;
    tree_walk& operator=(tree_walk const&) = delete;
    [[nodiscard]] bool next(window_item& item) override;

private:
    bool enter_next(window_item& item);

    std::shared_ptr<listed_dir> root_; // the test directory, held for the whole walk
    std::shared_ptr<listed_dir> current_; // the directory whose listing is being handed out
    platform_dir listing_;
    std::size_t next_ = 0;
    queue dirs_; // paths below the test directory still to walk
    std::deque<platform_identity> ids_; // for each queued path, the directory seen when it was listed
};
