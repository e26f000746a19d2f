#include "check/tree.h"

#include <cstdio>
#include <cstdlib>
#include <string>

#include "check/archive.h"
#include "queue.h"
#include "report/log.h"
#include "run/platform.h"
#include "run/settings.h"

namespace {

// Reports path with the system's error text and ends the run.
[[noreturn]] void refuse_dir(std::string const& path)
{
    platform_report_error(path);
    platform_exit(1);
}

} // namespace

void scan_tree()
{
    queue dirs;
    queue_init(&dirs);
    queue_put(&dirs, settings.dir);
    bool starting = true;
    while (queue_empty(&dirs) == 0) {
        queue_node* node = queue_get(&dirs);
        std::string const path = node->data;
        std::free(node->data);
        std::free(node);

        // Listed before it is entered, so that a relative dir is taken from the
        // starting directory. Only dir itself may be reached through a link.
        platform_dir dir;
        if (!platform_dir_open(path, !starting, dir))
            refuse_dir(path);
        starting = false;
        // Its entries are never handled relative to the previous directory.
        if (!platform_dir_enter(dir))
            refuse_dir(path);

        for (std::size_t i = 0; i < dir.entries.size(); ++i) {
            std::string const& name = dir.entries[i];
            if (name[0] == '.')
                continue;
            // A plain file that no type claims needs no status of its own:
            // test_entry would pass over it. This keeps a big walk quick.
            if (dir.plain[i] && !entry_is_candidate(name.c_str()))
                continue;
            switch (platform_file_kind(name.c_str())) {
            case entry_kind::unknown:
                std::fputs("Error:  Can't get file info.  Skipping.\n", stdout);
                log_printf("Error:  Can't get file info.  Skipping.\n");
                break;
            case entry_kind::directory: {
                std::string sub;
                if (!platform_cwd(sub))
                    refuse_dir(path);
                // A backslash is part of a name here, so only the trailing "/" is ensured.
                if (sub.back() != '/')
                    sub += '/';
                sub += name;
                queue_put(&dirs, sub.c_str());
                break;
            }
            case entry_kind::dir_link:
                break;
            case entry_kind::other:
                test_entry(name.c_str());
                break;
            }
        }
        platform_dir_close(dir);
    }
}
