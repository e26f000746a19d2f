// What happens to a bad file while removal is on: one plan, decided once
// (kept, deleted, or moved into the quarantine), with the Removal Limit,
// Keeping, Deleting and Moving lines it writes, then carried out. The
// failure texts live here too.
#pragma once

#include <string>

#include "check/verdict.h"
#include "run/platform.h"

/// Opens the quarantine place when one is set: under removal a place that
/// cannot be opened as a directory ends the process with status 1 and a
/// message on standard error; without removal it is opened only so that the
/// walk can pass over it.
void disposal_open_place();

/// True when dir is the quarantine place (the walk never enters it).
[[nodiscard]] bool disposal_is_place(platform_identity const& dir);

/// True when removal moves files into a place instead of deleting them.
[[nodiscard]] bool disposal_moves();

/// Where removal puts a file: fd is the quarantine place, or -1 when removal deletes.
struct disposal_place {
    int fd = -1;
    std::string shown; // the place as given, for the Moving line
};

/// The place of this run's removals: the quarantine place when removal moves.
[[nodiscard]] disposal_place disposal_current_place();

/// What is done with a bad file.
enum class disposal_action {
    keep, // kept: Keeping line
    erase, // deleted: Deleting line
    move, // moved into the place: Moving line
};

/// A bad file while removal is on, and what is known about it.
struct disposal_request {
    char const* command = ""; // its type's test command
    char const* extension = ""; // its type's extension
    int status = 0; // the tester's status
    bool earlier_good = false; // an earlier type found it good
    bool same_file = true; // the file tested is still the entry
    int dir_fd = -1; // the directory it is an entry of
    std::string rel; // that directory below the test directory, "" or ending in "/"
    std::string name; // its name there
    int limit = 0; // the removal limit, 0 for none
    long removed = 0; // files removed so far in the run
    bool limit_shown = false; // the limit's line was written already
};

/// One removal, decided before its lines are written.
struct disposal_plan {
    disposal_action action = disposal_action::keep;
    removal_rule rule = removal_rule::keep;
    std::string screen; // its lines for the screen: the limit's line, then Keeping, Deleting or Moving
    std::string log; // the same for the log
    std::string target; // for a move: the target as the Moving line shows it
    int target_fd = -1; // for a move: the directory it goes to, or -1 when it cannot be made
    int target_error = 0; // the error that left target_fd at -1
    std::string target_name; // for a move: the final name in target_fd
    int refused = 0; // the error of a removal refused before it is tried
    disposal_plan() = default;
    disposal_plan(disposal_plan const&) = delete;
    disposal_plan& operator=(disposal_plan const&) = delete;
    ~disposal_plan()
    {
        platform_close(target_fd);
    }

    /// The report's action: "kept", "deleted" or "moved".
    [[nodiscard]] char const* action_text() const;
    /// The report's action once the removal failed.
    [[nodiscard]] char const* failed_text() const;
};

/// Decides what happens to the bad file of request: gathers what the rule
/// looks at (the split set beside it, its read-only bit), asks the rule, and
/// for a move makes the target's directories below place and chooses the
/// target's name. The plan's lines are then all that is written before it.
void disposal_decide(disposal_plan& plan, disposal_request const& request, disposal_place const& place);

/// Carries out a plan that removes the entry name of dir_fd. Returns 0 when
/// the file is gone, else the error number.
[[nodiscard]] int disposal_carry_out(disposal_plan const& plan, int dir_fd, std::string const& name);

/// The failure line of a removal of name that did not take effect.
[[nodiscard]] std::string disposal_failure_line(
    disposal_plan const& plan, std::string const& name, int error);
