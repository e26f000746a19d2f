// Moving a file into the quarantine, and creating files without following links.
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

/// Why platform_create_report refused a file that it could open.
enum class report_refusal {
    none,
    is_log, // the file is the log (open as log, or named log_name)
    foreign_owner, // the file exists and belongs to another user than the one running, and not to root
};

/// Creates or truncates path for writing, refusing a symbolic link or
/// anything but a regular file. Returns null with errno set on failure
/// (ELOOP for a link, EISDIR for a directory, EINVAL for a named pipe or a
/// device; a named pipe is never waited on: without a reader it gets ENXIO),
/// or with refusal set when path is the log (log, or the file named
/// log_name when log is null) or an existing file of another user; a refused
/// file is left as it was.
[[nodiscard]] std::FILE* platform_create_report(
    char const* path, std::FILE* log, char const* log_name, report_refusal& refusal);

/// Writes text at the end of the file open as stream, past its buffer, in
/// one go. On a failed or short write the file is cut back to where text
/// began, when it can be, and false is returned with errno set. start is set
/// to the offset at which text began, or -1 when the file cannot seek.
[[nodiscard]] bool platform_append_whole(std::FILE* stream, std::string const& text, long long& start);

/// Cuts the file open as stream back to its first start bytes and writes
/// on from there. Returns false with errno set when it cannot.
[[nodiscard]] bool platform_cut_back(std::FILE* stream, long long start);

/// True when the file open as stream can seek (a regular file, not a pipe).
[[nodiscard]] bool platform_can_seek(std::FILE* stream);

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
