/*
 * Turns a bad file into one plan and then carries that plan out, so that the lines written and the
 * action taken cannot disagree. The quarantine place is opened first and its descriptor and
 * identity are kept in file-level state. The walk's check and the choice between moving and
 * deleting both read that state, so they answer no until it is set. Deciding already makes
 * directories for a move, but the bad file itself is touched only when the plan is carried out.
 * Failures come back as error numbers, which the failure line turns into text.
 */
#include "check/disposal.h"

#include <cerrno>
#include <cstdio>
#include <string>

#include "report/text.h"
#include "run/move.h"
#include "run/platform.h"
#include "run/settings.h"

namespace {

int place_fd = -1;
platform_identity place_id;
// place_id holds a usable identity only while this is true.
bool place_known = false;

// A removal's line: the log has two blanks before "Status", the screen one.
void add_line(char const* verb, std::string const& shown, std::string const& tail, int status,
    std::string& screen, std::string& log)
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
            // Saved first, because flushing may itself change errno.
            int const err = errno;
            std::fflush(stdout);
            std::fprintf(stderr, "quillex: Quarantine '%s': %s\n", shown_name(extra.quarantine).c_str(),
                platform_error_text(err));
            platform_exit(1);
        }
        // Without removal nothing will be moved, so the run goes on; place_known stays false and
        // no directory matches the place.
        return;
    }
    place_known = platform_fd_identity(place_fd, place_id);
    // Files moved into the directory they were listed in would only change
    // name: the place may not be the test directory, nor a directory named
    // to be tested in its place.
    bool is_test_dir = false;
    platform_identity test_dir;
    // The test directory counts only when no operands were given, since operands are tested in its
    // stead.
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
    // An open descriptor is not enough: the place is also opened when removal is off.
    return place_fd >= 0 && settings.delete_bad == 1;
}

disposal_place disposal_current_place()
{
    disposal_place place;
    if (disposal_moves()) {
        place.fd = place_fd;
        place.shown = extra.quarantine;
    }
    return place;
}

char const* disposal_plan::action_text() const
{
    switch (action) {
    case disposal_action::keep:
        return "kept";
    case disposal_action::erase:
        return "deleted";
    case disposal_action::move:
        return "moved";
    }
    return "kept";
}

char const* disposal_plan::failed_text() const
{
    return action == disposal_action::move ? "move_failed" : "delete_failed";
}

// Expects a fresh plan: lines are appended to its texts, and branches that do not move leave the
// target fields at their defaults.
void disposal_decide(disposal_plan& plan, disposal_request const& request, disposal_place const& place)
{
    removal_facts facts;
    facts.damage = status_means_damage(request.command, request.status);
    facts.own_extension = is_own_extension(request.extension, request.name.c_str());
    facts.earlier_good = request.earlier_good;
    // One existing part is enough, and once it is found the remaining names are no longer probed.
    for (std::string const& part : split_set_parts(request.name.c_str()))
        facts.split_last = facts.split_last || platform_exists_at(request.dir_fd, part.c_str());
    facts.same_file = request.same_file;
    // With a limit of 3, the third file still passes (removed is 2) and the fourth is at the
    // limit; 0 never is.
    facts.at_limit = request.limit > 0 && request.removed >= request.limit;
    facts.read_only = platform_read_only_at(request.dir_fd, request.name.c_str());
    plan.rule = removal_allowed(facts);

    std::string const shown = shown_name(request.name);
    if (plan.rule == removal_rule::keep || plan.rule == removal_rule::keep_at_limit) {
        plan.action = disposal_action::keep;
        if (plan.rule == removal_rule::keep_at_limit && !request.limit_shown) {
            std::string const line = "*** Removal Limit Reached: " + std::to_string(request.limit) + "\n";
            plan.screen += line;
            plan.log += line;
        }
        add_line("Keeping", shown, "", request.status, plan.screen, plan.log);
        return;
    }
    // A refusal still gets its Deleting or Moving line; carrying out the plan then returns EACCES
    // without trying the removal.
    plan.refused = plan.rule == removal_rule::refuse ? EACCES : 0;
    if (place.fd < 0) {
        plan.action = disposal_action::erase;
        add_line("Deleting", shown, "", request.status, plan.screen, plan.log);
        return;
    }
    // The target keeps the file's path below the test directory, and a free name.
    plan.action = disposal_action::move;
    std::string const& rel = request.rel;
    // "a/b/" is passed as "a/b"; an empty rel has no slash to drop.
    plan.target_fd = platform_make_dirs(place.fd, rel.empty() ? rel : rel.substr(0, rel.size() - 1));
    plan.target_error = plan.target_fd < 0 ? errno : 0;
    // Without a target directory the file's own name stands in, so that the Moving line can still
    // be formed.
    plan.target_name = plan.target_fd < 0 ? request.name : platform_free_name(plan.target_fd, request.name);
    plan.target = place.shown;
    // A place "/q" with rel "a/" and name "x.zip" shows as "/q/a/x.zip"; "/q/" gives the same.
    if (plan.target.empty() || plan.target.back() != '/')
        plan.target += '/';
    plan.target += rel + plan.target_name;
    add_line("Moving", shown, " to '" + shown_name(plan.target) + "'", request.status, plan.screen, plan.log);
}

int disposal_carry_out(disposal_plan const& plan, int dir_fd, std::string const& name)
{
    switch (plan.action) {
    case disposal_action::keep:
        return 0;
    case disposal_action::erase:
        if (plan.refused != 0)
            return plan.refused;
        return platform_remove_at(dir_fd, name.c_str()) ? 0 : errno;
    case disposal_action::move:
        // A target directory that could not be made is reported ahead of a refusal when both
        // apply.
        if (plan.target_fd < 0)
            return plan.target_error;
        if (plan.refused != 0)
            return plan.refused;
        return platform_move(dir_fd, name.c_str(), plan.target_fd, plan.target_name.c_str()) ? 0 : errno;
    }
    return 0;
}

std::string disposal_failure_line(disposal_plan const& plan, std::string const& name, int error)
{
    return std::string(plan.action == disposal_action::move ? "*** Move Failed: '" : "*** Delete Failed: '")
        + shown_name(name) + "'  " + platform_error_text(error) + "\n";
}
