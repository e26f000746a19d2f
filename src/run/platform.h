// Every operating-system service the program uses. This module is the only
// place that talks to the system directly; the rest of the program goes
// through these functions.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

/// Makes the standard streams safe to use: a closed one is opened on the null
/// device. Sets SIGCHLD to its default and ignores SIGPIPE. Makes the process
/// the subreaper of its descendants. Call it first.
void platform_prepare_process();

/// Opens the starting directory and holds it for the testers. Call it once,
/// before any directory is entered.
void platform_hold_start_dir();

/// The held starting directory's descriptor, or -1 when it could not be opened.
[[nodiscard]] int platform_start_dir();

/// Makes a plain-named link in the private link directory that points at
/// target: a counter, then name's extension with "*", "?" and "[" made "_".
/// Returns false when it cannot be made.
[[nodiscard]] bool platform_plain_link(std::string const& target, std::string const& name, std::string& link);

/// Removes a link that platform_plain_link made.
void platform_drop_link(std::string const& link);

/// Tells whether the process runs as a native program (always so on this host).
[[nodiscard]] bool platform_native_mode();

/// The value of the environment variable name (exact, case-sensitive), or null when unset.
[[nodiscard]] char const* platform_getenv(char const* name);

/// Opens path as a text file for reading, only when it is a regular file.
/// Never blocks on a named pipe. Returns null when it cannot be opened.
[[nodiscard]] std::FILE* platform_open_text(std::string const& path);

/// True when the file open as stream is owned by the user running the
/// program or by root, and others cannot write it.
[[nodiscard]] bool platform_owned_safely(std::FILE* stream);

/// Reads one line of at most size - 1 characters into buffer, like fgets, with
/// a CR LF line end read as one newline. Returns false at end of file or on an error.
[[nodiscard]] bool platform_read_line(char* buffer, int size, std::FILE* stream);

/// Opens name for reading and appending, creating it when missing; the stream
/// is not inherited by testers. Returns null when it cannot be opened or is
/// not a regular file: a symbolic link (dangling or not), a named pipe, a
/// directory or a device is refused, never blocked on, and nothing is
/// created through a link.
[[nodiscard]] std::FILE* platform_open_log(char const* name);

/// Removes name as platform_remove_at does, but only when it is a regular
/// file itself (never a link, a device or a named pipe).
bool platform_remove_regular(char const* name);

/// A directory opened for walking: its whole listing, read before any entry is handled.
struct platform_dir {
    int fd = -1;
    std::vector<std::string> entries; // every name, "." and ".." included, in the system's order
    std::vector<bool> plain; // per entry: the listing says it is neither a directory nor a link
    std::vector<bool> link; // per entry: the listing says it is a symbolic link
    std::vector<std::uint64_t> inode; // per entry: its inode number as the listing gives it
};

/// Opens path as a directory and reads its whole listing. With no_follow a
/// symbolic link is refused. Returns false with errno set on failure.
[[nodiscard]] bool platform_dir_open(std::string const& path, bool no_follow, platform_dir& dir);

/// Makes the opened directory the current directory. Returns false with errno set on failure.
[[nodiscard]] bool platform_dir_enter(platform_dir const& dir);

/// What a directory entry is, seen without following a symbolic link into a directory.
enum class entry_kind {
    unknown, // its status could not be obtained
    directory, // a real directory
    dir_link, // a symbolic link to a directory: neither walked nor tested
    other, // a file, a dangling link or a link to anything but a directory
};

/// The current directory as an absolute path with "/" separators. Returns false on failure.
[[nodiscard]] bool platform_cwd(std::string& path);

/// True when a file of this mode (its st_mode) may be removed or moved away:
/// a file whose owner write bit is clear is read-only, for every user.
/// Returns false with errno set to EACCES otherwise.
[[nodiscard]] bool platform_may_remove(unsigned mode);

/// Reads up to size bytes of fd at offset into buffer, retrying on EINTR.
/// Returns the number read (0 at the end of the file), or -1 with errno set.
[[nodiscard]] long platform_read_at(int fd, void* buffer, std::size_t size, std::uint64_t offset);

/// The size of the file open on fd. Returns false with errno set on failure.
[[nodiscard]] bool platform_file_size(int fd, std::uint64_t& size);

/// True when path can be read (an existing directory passes).
[[nodiscard]] bool platform_readable(char const* path);

/// Flushes standard output, then reads one character of standard input; returns at once at its end.
int platform_getchar();

/// What platform_exit throws in a fuzz build, where the fuzz target takes
/// the end of the process as the end of one input.
struct platform_exit_request {
    int status;
};

/// Ends the process with status after removing the program's temporary
/// files; in a fuzz build it throws platform_exit_request instead.
[[noreturn]] void platform_exit(int status);

// Directories held open: every entry is reached through the descriptor of
// the directory that was listed, never through the current directory.

/// The identity of a file: its device and inode.
struct platform_identity {
    std::uint64_t dev = 0;
    std::uint64_t ino = 0;
    bool operator==(platform_identity const&) const = default;
};

/// Lists the directory open on fd (which stays open) into dir, "." and ".."
/// included, in the system's order. Returns false with errno set on failure.
[[nodiscard]] bool platform_list_fd(int fd, platform_dir& dir);

/// Opens rel, a "/"-separated path below the directory root_fd, as a
/// directory, following no symbolic link in any component and never leaving
/// root_fd, and only when it is the directory seen as expected. Returns the
/// descriptor, or -1 with errno set (ENOENT when it is another directory now).
[[nodiscard]] int platform_open_beneath(
    int root_fd, std::string const& rel, platform_identity const& expected);

/// With without set, platform_open_beneath takes the path one component at a
/// time, as on a kernel without openat2. Exposed for the unit tests.
void platform_without_openat2(bool without);

/// The kind of the entry name of the directory dir_fd, seen without following
/// a link into a directory, and its identity.
[[nodiscard]] entry_kind platform_kind_at(int dir_fd, char const* name, platform_identity& id);

/// Opens the entry name of dir_fd for reading when it is a regular file (a
/// link to one passes), without blocking on a named pipe. Returns the
/// descriptor, or -1.
[[nodiscard]] int platform_probe_at(int dir_fd, char const* name);

/// True when the entry name of dir_fd is a symbolic link.
[[nodiscard]] bool platform_is_link_at(int dir_fd, char const* name);

/// True when the entry name of dir_fd exists (a dangling link included).
[[nodiscard]] bool platform_exists_at(int dir_fd, char const* name);

/// True when the entry name of dir_fd, not followed, has its owner write bit
/// clear: a read-only file, which is never removed, whoever runs the program
/// (the rule of platform_may_remove).
[[nodiscard]] bool platform_read_only_at(int dir_fd, char const* name);

/// Removes the one entry name of dir_fd, never a directory and never a
/// link's target, when platform_may_remove allows it. Returns false with errno set.
[[nodiscard]] bool platform_remove_at(int dir_fd, char const* name);

/// The identity of the file open on fd, or of path; false when it has none.
[[nodiscard]] bool platform_fd_identity(int fd, platform_identity& id);
[[nodiscard]] bool platform_path_identity(std::string const& path, platform_identity& id);

/// True when a child sees the directory passed to it under /proc/self/fd.
[[nodiscard]] bool platform_proc_fd_works();

/// Closes a descriptor that one of these functions returned.
void platform_close(int fd);

/// The number of online processors, at least 1.
[[nodiscard]] int platform_processors();

/// How many descriptors the process may have open at once (INT_MAX: no limit).
[[nodiscard]] int platform_descriptor_limit();

/// The path the file open on fd was opened as (Linux's /proc/self/fd).
/// Returns false where the system cannot tell.
[[nodiscard]] bool platform_fd_name(int fd, std::string& name);

/// The physical memory of the machine in bytes, or 0 when it cannot be told.
[[nodiscard]] std::uint64_t platform_physical_memory();

/// The error text of errno value err.
[[nodiscard]] char const* platform_error_text(int err);

/// True when fd is a terminal.
[[nodiscard]] bool platform_is_terminal(int fd);

/// True when a and b are both the same terminal.
[[nodiscard]] bool platform_same_terminal(int a, int b);

/// Keeps standard output on a new descriptor (not inherited by testers) and
/// makes descriptor 1 standard error. Returns the kept descriptor, or -1.
[[nodiscard]] int platform_stdout_to_stderr();

/// Checks path (a link is followed) as a path to test: 0 when it is a
/// regular file or a directory that opens (is_dir says which), else the
/// error number (ENOTDIR for anything else).
[[nodiscard]] int platform_path_kind(std::string const& path, bool& is_dir);

/// Opens path (a link is followed) as a directory to hold. Returns the
/// descriptor, or -1 with errno set.
[[nodiscard]] int platform_open_dir(std::string const& path);

/// Opens a list of paths for reading, "-" being standard input. Returns the
/// descriptor, or -1 with errno set.
[[nodiscard]] int platform_open_list(std::string const& path);

/// Reads up to size bytes of fd, retrying on EINTR. Returns the number read
/// (0 at the end), or -1 with errno set.
[[nodiscard]] long platform_read(int fd, void* buffer, std::size_t size);

/// The size of the entry name of dir_fd (a link is followed), or 0 when it has none.
[[nodiscard]] std::uint64_t platform_size_at(int dir_fd, char const* name);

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
