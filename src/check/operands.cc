#include "check/operands.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "check/archive.h"
#include "check/tree.h"
#include "report/screen.h"
#include "report/text.h"
#include "run/platform.h"
#include "run/settings.h"
#include "run/spawn.h"

namespace {

enum class list_read { path, end, too_long, error };

// The paths of the run, handed to the window one item at a time: the
// operands, then the file list (open on list_fd, or -1), read as the run goes.
class operand_walk final : public window_source {
public:
    explicit operand_walk(int list_fd);
    ~operand_walk() override;
    operand_walk(operand_walk const&) = delete;
    operand_walk& operator=(operand_walk const&) = delete;
    [[nodiscard]] bool next(window_item& item) override;

private:
    list_read next_listed(std::string& path, int& error);
    bool begin_path(std::string const& path, window_item& item);

    std::size_t next_operand = 0;
    int list_fd = -1;
    std::vector<char> buffer;
    std::size_t pos = 0; // what is read of buffer
    std::size_t end = 0; // what buffer holds
    bool list_done = true;
    std::unique_ptr<window_source> scan; // the directory being scanned, or null
    std::string last_parent; // the directory of the last file, as given
    std::shared_ptr<listed_dir> parent_dir; // held for the files after it in the same directory
};

operand_walk::operand_walk(int fd)
    : list_fd(fd)
{
    if (list_fd >= 0) {
        buffer.resize(65536);
        list_done = false;
    }
}

operand_walk::~operand_walk()
{
    if (list_fd > 0)
        platform_close(list_fd);
}

// Reads the list's next path: the bytes up to a NUL, or up to the end for
// the last one. Empty items are passed over.
list_read operand_walk::next_listed(std::string& path, int& error)
{
    path.clear();
    bool too_long = false;
    for (;;) {
        if (pos == end) {
            if (list_done)
                return list_read::end;
            if (!spawn_wait_input(list_fd)) {
                list_done = true;
                return list_read::end;
            }
            long const n = platform_read(list_fd, buffer.data(), buffer.size());
            if (n < 0) {
                error = errno;
                list_done = true;
                return list_read::error;
            }
            if (n == 0) {
                list_done = true;
                if (too_long)
                    return list_read::too_long;
                return path.empty() ? list_read::end : list_read::path;
            }
            pos = 0;
            end = static_cast<std::size_t>(n);
        }
        char const* const start = buffer.data() + pos;
        auto const* nul = static_cast<char const*>(std::memchr(start, '\0', end - pos));
        std::size_t const length = nul != nullptr ? static_cast<std::size_t>(nul - start) : end - pos;
        // A path past any the system takes is dropped, never kept whole in memory.
        if (!too_long && path.size() + length > max_list_path) {
            too_long = true;
            path.clear();
        }
        if (!too_long)
            path.append(start, length);
        pos += length;
        if (nul != nullptr) {
            ++pos;
            if (too_long)
                return list_read::too_long;
            if (!path.empty())
                return list_read::path;
        }
    }
}

// Where a file named by its path goes below the quarantine: the directories
// of the path as given, so that "-F" lists written from the top of a
// collection quarantine into the tree "-R" would make. A leading "/" and "."
// parts are dropped; a path that climbs with ".." goes to the place itself.
std::string place_rel(std::string const& parent)
{
    std::string rel;
    for (std::string_view const part : path_parts(parent)) {
        if (part == ".")
            continue;
        if (part == "..")
            return "";
        rel.append(part).append("/");
    }
    return rel;
}

// Starts on path: a directory begins its scan and returns false; a file
// fills item with its entry (or its notice) and returns true.
bool operand_walk::begin_path(std::string const& path, window_item& item)
{
    bool is_dir = false;
    (void)platform_path_kind(path, is_dir); // a directory that does not open fails below
    if (is_dir) {
        platform_dir listing;
        if (!platform_dir_open(path, false, listing)) {
            item.what = window_item::kind::dir_error;
            item.text = path;
            item.error = errno;
            return true;
        }
        auto dir = std::make_shared<listed_dir>();
        dir->fd = listing.fd;
        listing.fd = -1;
        dir->shown = path.back() == '/' ? path : path + "/";
        if (settings.recursive != 0)
            scan = std::make_unique<tree_walk>(std::move(dir), std::move(listing));
        else
            scan = std::make_unique<flat_walk>(std::move(dir), std::move(listing));
        return false;
    }
    // Anything else, one gone missing included, is an entry of its
    // directory: the probe then finds whether it can be tested.
    std::size_t const slash = path.rfind('/');
    std::string const parent = slash == std::string::npos ? "" : path.substr(0, slash + 1);
    std::string const name = slash == std::string::npos ? path : path.substr(slash + 1);
    item.types = name.empty() ? std::vector<std::int16_t> {} : claiming_types(name.c_str());
    if (item.types.empty()) {
        item.what = window_item::kind::notice;
        item.text = "quillex: '" + shown_name(path) + "' is not of a configured archive type.\n";
        return true;
    }
    if (parent_dir == nullptr || parent != last_parent) {
        auto dir = std::make_shared<listed_dir>();
        dir->fd = platform_open_dir(parent.empty() ? "." : parent);
        dir->shown = parent;
        dir->rel = place_rel(parent);
        // A directory that did not open is tried again for the next file.
        parent_dir = dir->fd >= 0 ? dir : nullptr;
        last_parent = parent;
        item.dir = std::move(dir);
    } else {
        item.dir = parent_dir;
    }
    // The run's own log and report are never tested, named or listed.
    if (item.dir->fd >= 0 && is_own_entry(item.dir->fd, name)) {
        item = window_item {};
        return false;
    }
    item.what = window_item::kind::entry;
    item.name = name;
    item.link = item.dir->fd >= 0 && platform_is_link_at(item.dir->fd, name.c_str());
    return true;
}

bool operand_walk::next(window_item& item)
{
    for (;;) {
        if (scan != nullptr) {
            if (scan->next(item))
                return true;
            scan.reset();
        }
        std::string path;
        if (next_operand < extra.operands.size()) {
            path = extra.operands[next_operand++];
        } else if (list_fd >= 0) {
            int error = 0;
            switch (next_listed(path, error)) {
            case list_read::end:
                return false;
            case list_read::too_long:
                error = ENAMETOOLONG;
                [[fallthrough]];
            case list_read::error:
                item.what = window_item::kind::notice;
                item.text = "quillex: File list '" + shown_name(extra.file_list)
                    + "': " + platform_error_text(error) + "\n";
                return true;
            case list_read::path:
                break;
            }
        } else {
            return false;
        }
        if (begin_path(path, item))
            return true;
    }
}

} // namespace

jobs_end scan_run()
{
    std::vector<std::string> const& operands = extra.operands;
    if (operands.empty() && extra.file_list.empty())
        return settings.recursive != 0 ? scan_tree(settings.dir) : scan_flat(settings.dir);
    bool first_is_dir = false;
    for (std::size_t i = 0; i < operands.size(); ++i) {
        bool is_dir = false;
        if (int const error = platform_path_kind(operands[i], is_dir); error != 0) {
            jobs_report_dir_error(operands[i], error);
            platform_exit(1);
        }
        if (i == 0)
            first_is_dir = is_dir;
    }
    // One directory alone is the test directory.
    if (operands.size() == 1 && first_is_dir && extra.file_list.empty()) {
        std::string const path = operands[0].back() == '/' ? operands[0] : operands[0] + "/";
        return settings.recursive != 0 ? scan_tree(path) : scan_flat(path);
    }
    int list_fd = -1;
    if (!extra.file_list.empty()) {
        list_fd = platform_open_list(extra.file_list);
        if (list_fd < 0) {
            int const error = errno;
            screen_before_error();
            std::fprintf(stderr, "quillex: File list '%s': %s\n", shown_name(extra.file_list).c_str(),
                platform_error_text(error));
            platform_exit(1);
        }
    }
    testing_shows_paths(true);
    operand_walk walk(list_fd);
    return jobs_run(walk);
}
