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

namespace {

// The breadth-first walk, handed to the window one item at a time.
struct tree_walk {
    std::shared_ptr<listed_dir> root;      // the test directory, held for the whole walk
    std::shared_ptr<listed_dir> current;   // the directory whose listing is being handed out
    platform_dir listing;
    std::size_t next = 0;
    queue dirs;                            // paths below the test directory still to walk
    std::deque<platform_identity> ids;     // for each queued path, the directory seen when it was listed
} walk;

// Opens and lists the next queued directory. Returns false with item set to
// its error line when it cannot be listed.
bool enter_next(window_item& item)
{
    queue_node* node = queue_get(&walk.dirs);
    std::string const rel = node->data;
    std::free(node->data);
    std::free(node);
    platform_identity const id = walk.ids.front();
    walk.ids.pop_front();
    // No link in any component, and the same directory that was listed.
    int const fd = platform_open_beneath(walk.root->fd, rel, id);
    platform_dir listing;
    if (fd < 0 || !platform_list_fd(fd, listing)) {
        item.what = window_item::kind::dir_error;
        item.error = errno;
        item.text = walk.root->shown + rel;
        platform_close(fd);
        return false;
    }
    auto dir = std::make_shared<listed_dir>();
    dir->fd = fd;
    dir->shown = walk.root->shown + rel + "/";
    dir->rel = rel + "/";
    walk.current = std::move(dir);
    walk.listing = std::move(listing);
    walk.next = 0;
    return true;
}

} // namespace

void tree_begin(std::shared_ptr<listed_dir> root, platform_dir listing)
{
    queue_init(&walk.dirs);
    walk.root = std::move(root);
    walk.current = walk.root;
    walk.listing = std::move(listing);
    walk.next = 0;
}

bool tree_next(window_item& item)
{
    for (;;) {
        while (walk.next < walk.listing.entries.size()) {
            std::size_t const i = walk.next++;
            std::string const& name = walk.listing.entries[i];
            if (name[0] == '.')
                continue;
            // A plain file that no type claims needs no status of its own.
            std::vector<std::int16_t> types;
            if (walk.listing.plain[i]) {
                types = claiming_types(name.c_str());
                if (types.empty())
                    continue;
            }
            // The run's own log and report are never tested.
            if (is_own_file(walk.current->fd, walk.listing, i))
                continue;
            platform_identity id;
            switch (platform_kind_at(walk.current->fd, name.c_str(), id)) {
            case entry_kind::unknown:
                item.what = window_item::kind::line;
                item.text = "Error:  Can't get file info.  Skipping.\n";
                return true;
            case entry_kind::directory:
                // The quarantine is never walked into.
                if (!disposal_is_place(id)) {
                    queue_put(&walk.dirs, (walk.current->rel + name).c_str());
                    walk.ids.push_back(id);
                }
                break;
            case entry_kind::dir_link:
                break;
            case entry_kind::other:
                item.what = window_item::kind::entry;
                item.dir = walk.current;
                item.name = name;
                item.types = walk.listing.plain[i] ? std::move(types) : claiming_types(name.c_str());
                item.link = !walk.listing.plain[i] && platform_is_link_at(walk.current->fd, name.c_str());
                return true;
            }
        }
        // The directory is closed once its last entry is reported.
        walk.current.reset();
        walk.listing = platform_dir {};
        if (queue_empty(&walk.dirs) != 0)
            return false;
        if (!enter_next(item))
            return true;
    }
}

jobs_end scan_tree(std::string const& path)
{
    std::shared_ptr<listed_dir> root = open_test_dir(path);
    tree_begin(std::move(root), std::move(test_dir_listing()));
    jobs_end const end = jobs_run(tree_next);
    tree_end();
    return end;
}

void tree_end()
{
    walk.root.reset();
    walk.current.reset();
    // A run stopped early leaves directories in the queue.
    while (queue_empty(&walk.dirs) == 0) {
        queue_node* node = queue_get(&walk.dirs);
        std::free(node->data);
        std::free(node);
    }
    walk.ids.clear();
    walk.listing = platform_dir {};
}
