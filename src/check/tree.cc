#include "check/tree.h"

#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <deque>
#include <memory>
#include <string>
#include <vector>

#include "check/archive.h"
#include "check/disposal.h"
#include "check/jobs.h"
#include "queue.h"
#include "run/platform.h"
#include "run/settings.h"

flat_walk::flat_walk(std::shared_ptr<listed_dir> dir, platform_dir listing)
    : dir_(std::move(dir))
    , listing_(std::move(listing))
{
}

bool flat_walk::next(window_item& item)
{
    while (next_ < listing_.entries.size()) {
        std::size_t const i = next_++;
        std::string const& name = listing_.entries[i];
        item.types = claiming_types(name.c_str());
        if (item.types.empty() || is_own_file(dir_->fd, listing_, i))
            continue;
        item.what = window_item::kind::entry;
        item.dir = dir_;
        item.name = name;
        item.link = listing_.link[i] || (!listing_.plain[i] && platform_is_link_at(dir_->fd, name.c_str()));
        return true;
    }
    // The directory is closed once its last entry is reported.
    dir_.reset();
    listing_ = platform_dir {};
    return false;
}

jobs_end scan_flat(std::string const& path)
{
    platform_dir listing;
    std::shared_ptr<listed_dir> dir = open_test_dir(path, listing);
    flat_walk walk(std::move(dir), std::move(listing));
    return jobs_run(walk);
}

tree_walk::tree_walk(std::shared_ptr<listed_dir> root, platform_dir listing)
    : root_(std::move(root))
    , current_(root_)
    , listing_(std::move(listing))
{
    queue_init(&dirs_);
}

tree_walk::~tree_walk()
{
    // A run stopped early leaves directories in the queue.
    while (queue_empty(&dirs_) == 0) {
        queue_node* node = queue_get(&dirs_);
        std::free(node->data);
        std::free(node);
    }
}

// Opens and lists the next queued directory. Returns false with item set to
// its error line when it cannot be listed.
bool tree_walk::enter_next(window_item& item)
{
    queue_node* node = queue_get(&dirs_);
    std::string const rel = node->data;
    std::free(node->data);
    std::free(node);
    platform_identity const id = ids_.front();
    ids_.pop_front();
    // No link in any component, and the same directory that was listed.
    int const fd = platform_open_beneath(root_->fd, rel, id);
    platform_dir listing;
    if (fd < 0 || !platform_list_fd(fd, listing)) {
        item.what = window_item::kind::dir_error;
        item.error = errno;
        item.text = root_->shown + rel;
        platform_close(fd);
        return false;
    }
    auto dir = std::make_shared<listed_dir>();
    dir->fd = fd;
    dir->shown = root_->shown + rel + "/";
    dir->rel = rel + "/";
    current_ = std::move(dir);
    listing_ = std::move(listing);
    next_ = 0;
    return true;
}

bool tree_walk::next(window_item& item)
{
    for (;;) {
        while (next_ < listing_.entries.size()) {
            std::size_t const i = next_++;
            std::string const& name = listing_.entries[i];
            if (name[0] == '.')
                continue;
            // A plain file that no type claims needs no status of its own.
            std::vector<std::int16_t> types;
            if (listing_.plain[i]) {
                types = claiming_types(name.c_str());
                if (types.empty())
                    continue;
            }
            // The run's own log and report are never tested.
            if (is_own_file(current_->fd, listing_, i))
                continue;
            platform_identity id;
            switch (platform_kind_at(current_->fd, name.c_str(), id)) {
            case entry_kind::unknown:
                item.what = window_item::kind::line;
                item.text = "Error:  Can't get file info.  Skipping.\n";
                return true;
            case entry_kind::directory:
                // The quarantine is never walked into.
                if (!disposal_is_place(id)) {
                    queue_put(&dirs_, (current_->rel + name).c_str());
                    ids_.push_back(id);
                }
                break;
            case entry_kind::dir_link:
                break;
            case entry_kind::other:
                item.what = window_item::kind::entry;
                item.dir = current_;
                item.name = name;
                item.types = listing_.plain[i] ? std::move(types) : claiming_types(name.c_str());
                item.link = !listing_.plain[i] && platform_is_link_at(current_->fd, name.c_str());
                return true;
            }
        }
        // The directory is closed once its last entry is reported.
        current_.reset();
        listing_ = platform_dir {};
        if (queue_empty(&dirs_) != 0)
            return false;
        if (!enter_next(item))
            return true;
    }
}

jobs_end scan_tree(std::string const& path)
{
    platform_dir listing;
    std::shared_ptr<listed_dir> root = open_test_dir(path, listing);
    tree_walk walk(std::move(root), std::move(listing));
    return jobs_run(walk);
}
