#include "check/disposal.h"

#include <cerrno>
#include <cstdio>
#include <string>

#include "report/text.h"
#include "run/quarantine.h"
#include "run/platform.h"
#include "run/settings.h"

namespace {

int place_fd = -1;
platform_identity place_id;
bool place_known = false;

// A removal's line: the log has two blanks before "Status", the screen one.
void add_line(char const* verb, std::string const& shown, std::string const& tail, int status, std::string& screen,
    std::string& log)
{
    std::string const head = std::string("*** ") + verb + " Bad File: '" + shown + "'" + tail;
    std::string const end = "Status: " + std::to_string(status) + "\n";
    screen += head + " " + end;
    log += head + "  " + end;
}

} // namespace

void disposal_open_place()
{
    if (extra.quarantine.empty())
        return;
    place_fd = platform_open_place(extra.quarantine.c_str());
    if (place_fd < 0) {
        if (settings.delete_bad == 1) {
            int const err = errno;
            std::fflush(stdout);
            std::fprintf(stderr, "quillex: Quarantine '%s': %s\n", shown_name(extra.quarantine).c_str(),
                platform_error_text(err));
            platform_exit(1);
        }
        return;
    }
    place_known = platform_fd_identity(place_fd, place_id);
    // Files moved into the directory they were listed in would only change
    // name: the place may not be the test directory, nor a directory named
    // to be tested in its place.
    bool is_test_dir = false;
    platform_identity test_dir;
    if (extra.operands.empty())
        is_test_dir = platform_path_identity(settings.dir, test_dir) && test_dir == place_id;
    for (std::string const& operand : extra.operands)
        is_test_dir = is_test_dir || (platform_path_identity(operand, test_dir) && test_dir == place_id);
    if (settings.delete_bad == 1 && place_known && is_test_dir) {
        std::fflush(stdout);
        std::fprintf(stderr, "quillex: Quarantine '%s': %s\n", shown_name(extra.quarantine).c_str(),
            platform_error_text(EINVAL));
        platform_exit(1);
    }
}

bool disposal_is_place(platform_identity const& dir)
{
    return place_known && dir == place_id;
}

bool disposal_moves()
{
    return place_fd >= 0 && settings.delete_bad == 1;
}

void disposal_plan(disposal& plan, bool allowed, std::string const& rel, std::string const& name)
{
    plan.remove = allowed;
    if (!allowed || !disposal_moves())
        return;
    plan.target_fd = platform_make_dirs(place_fd, rel.empty() ? rel : rel.substr(0, rel.size() - 1));
    plan.target_error = plan.target_fd < 0 ? errno : 0;
    plan.target_name = plan.target_fd < 0 ? name : platform_free_name(plan.target_fd, name);
    plan.target = extra.quarantine;
    if (plan.target.back() != '/')
        plan.target += '/';
    plan.target += rel + plan.target_name;
}

void disposal_lines(disposal const& plan, std::string const& name, int status, std::string& screen, std::string& log)
{
    std::string const shown = shown_name(name);
    if (!plan.remove)
        add_line("Keeping", shown, "", status, screen, log);
    else if (disposal_moves())
        add_line("Moving", shown, " to '" + shown_name(plan.target) + "'", status, screen, log);
    else
        add_line("Deleting", shown, "", status, screen, log);
}

int disposal_carry_out(disposal const& plan, int dir_fd, std::string const& name)
{
    if (!disposal_moves())
        return platform_remove_at(dir_fd, name.c_str()) ? 0 : errno;
    if (plan.target_fd < 0)
        return plan.target_error;
    return platform_move(dir_fd, name.c_str(), plan.target_fd, plan.target_name.c_str()) ? 0 : errno;
}

void disposal_failure_lines(std::string const& name, int error, std::string& screen, std::string& log)
{
    std::string const line = std::string(disposal_moves() ? "*** Move Failed: '" : "*** Delete Failed: '")
        + shown_name(name) + "'  " + platform_error_text(error) + "\n";
    screen += line;
    log += line;
}
