// What happens to a bad file once removal is allowed: deleted, or moved into
// the quarantine. The Deleting, Keeping, Moving and failure texts live here.
#pragma once

#include <string>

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

/// One removal, decided before its line is written.
struct disposal {
    bool remove = false;     // false: the file is kept (Keeping line)
    std::string target;      // for a move: the target as the Moving line shows it
    int target_fd = -1;      // for a move: the directory it goes to, or -1 when it cannot be made
    int target_error = 0;    // the error that left target_fd at -1
    std::string target_name; // for a move: the final name in target_fd
    ~disposal() { platform_close(target_fd); }
};

/// Decides what happens to the bad entry name of the directory rel (below
/// the test directory) when removal is on: allowed says whether the removal
/// rule lets it go. Chooses the quarantine name for a move.
void disposal_plan(disposal& plan, bool allowed, std::string const& rel, std::string const& name);

/// Appends the removal's line (Deleting, Moving or Keeping) to screen and log.
void disposal_lines(disposal const& plan, std::string const& name, int status, std::string& screen, std::string& log);

/// Carries the removal out on the entry name of dir_fd. Returns 0 when the
/// file is gone, else the error number.
[[nodiscard]] int disposal_carry_out(disposal const& plan, int dir_fd, std::string const& name);

/// Appends the failure line of a removal that did not take effect.
void disposal_failure_lines(std::string const& name, int error, std::string& screen, std::string& log);
