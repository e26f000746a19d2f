// Moving a bad archive into the quarantine: the place, its directories, a free
// name, and a move that never replaces a file nor loses the original.
#pragma once

#include <cstdio>
#include <string>

/// Opens path (relative to the starting directory) as a directory and returns
/// its descriptor, or -1 with errno set (ENOTDIR when it is no directory).
[[nodiscard]] int platform_open_place(char const* path);

/// Makes the directories of rel_dir ("a/b", "/"-separated, may be empty)
/// below the directory place_fd with mode 0700, never following a link, and
/// returns a descriptor of the last one (a new descriptor of place_fd for an
/// empty rel_dir), or -1 with errno set. The caller closes it.
[[nodiscard]] int platform_make_dirs(int place_fd, std::string const& rel_dir);

/// The first of name, name.1, name.2, ... that names nothing in dir_fd.
[[nodiscard]] std::string platform_free_name(int dir_fd, std::string const& name);

/// Moves the entry name of from_fd to new_name in to_fd, never replacing an
/// existing file: a rename without replace on one file system; on another, a
/// copy synced to disk with the original's owner, group, mode and times
/// (the move fails when the owner cannot be kept), put in place
/// without replacing, the directory synced, and only then the original
/// removed. A file whose owner write bit is clear is refused with EACCES. On
/// failure the original stays, no partial copy is left, and errno is set.
[[nodiscard]] bool platform_move(int from_fd, char const* name, int to_fd, char const* new_name);

/// The steps of platform_move that can be made to fail, in the order they are
/// taken. Exposed for the unit tests.
enum class move_step {
    none,
    rename, // the rename without replace from one directory to the other
    open, // across file systems: opening the original
    create, // creating the temporary copy in the place
    copy, // reading the original and writing the copy
    owner, // giving the copy the original's owner and group
    mode, // giving the copy the original's mode
    times, // giving the copy the original's times
    sync, // syncing the copy to disk
    place, // putting the copy in place under its name, without replacing
    sync_dir, // syncing the place's directory
    unlink_original, // removing the original
};

/// Makes the next time platform_move reaches step fail with error, as if the
/// system had refused it; move_step::none turns this off. Exposed for the unit tests.
void platform_move_fail_at(move_step step, int error);
