#include "run/quarantine.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <string>
#include <vector>

#include "run/platform.h"
#include "run/settings.h"

namespace {

move_step failing_step = move_step::none;
int failing_error = 0;

// True, with errno set, when the unit tests asked this step to fail.
bool fails(move_step step)
{
    if (step == move_step::none || step != failing_step)
        return false;
    failing_step = move_step::none;
    errno = failing_error;
    return true;
}

bool same_file(struct stat const& a, struct stat const& b)
{
    return a.st_dev == b.st_dev && a.st_ino == b.st_ino;
}

// Renames without replacing. Where the system or the file system has no such
// rename, links the new name and removes the old one, which never replaces either.
bool rename_noreplace(int from_fd, char const* from, int to_fd, char const* to, move_step step)
{
    int result = -1;
    if (!fails(step)) {
#ifdef RENAME_NOREPLACE
        result = ::renameat2(from_fd, from, to_fd, to, RENAME_NOREPLACE);
#else
        errno = ENOSYS;
#endif
    }
    if (result == 0)
        return true;
    if (errno != EINVAL && errno != ENOSYS)
        return false;
    if (::linkat(from_fd, from, to_fd, to, 0) != 0)
        return false;
    if (::unlinkat(from_fd, from, 0) != 0) {
        int const saved = errno;
        (void)::unlinkat(to_fd, to, 0);
        errno = saved;
        return false;
    }
    return true;
}

// What a move across file systems has made so far, so that a failure can take it back.
struct copy_state {
    int to_fd = -1;
    int src = -1;
    int dst = -1;
    std::string temp; // the temporary copy's name while it exists
    char const* placed = nullptr; // the final name once the copy or link is there

    // Removes what was made, keeps errno and returns false.
    bool undo()
    {
        int const saved = errno;
        if (src >= 0)
            ::close(src);
        if (dst >= 0)
            ::close(dst);
        if (!temp.empty())
            (void)::unlinkat(to_fd, temp.c_str(), 0);
        if (placed != nullptr)
            (void)::unlinkat(to_fd, placed, 0);
        errno = saved;
        return false;
    }
};

bool create_temp(copy_state& state)
{
    if (fails(move_step::create))
        return false;
    static unsigned counter = 0;
    for (int attempt = 0; attempt < 100; ++attempt) {
        std::string const name
            = ".quillex-move-" + std::to_string(::getpid()) + "-" + std::to_string(++counter);
        int const fd
            = ::openat(state.to_fd, name.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
        if (fd >= 0) {
            state.dst = fd;
            state.temp = name;
            return true;
        }
        if (errno != EEXIST)
            return false;
    }
    return false;
}

bool copy_bytes(int src, int dst)
{
    if (fails(move_step::copy))
        return false;
    std::vector<char> buffer(1 << 16);
    for (;;) {
        ssize_t const n = ::read(src, buffer.data(), buffer.size());
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return n == 0;
        for (ssize_t done = 0; done < n;) {
            ssize_t const w = ::write(dst, buffer.data() + done, static_cast<std::size_t>(n - done));
            if (w < 0 && errno == EINTR)
                continue;
            if (w < 0)
                return false;
            done += w;
        }
    }
}

// The last steps of both kinds of copy: the place's directory synced, and the
// original removed only when its name still holds the file that was copied.
bool finish_copy(copy_state& state, int from_fd, char const* name, struct stat const& copied)
{
    if (fails(move_step::sync_dir) || ::fsync(state.to_fd) != 0)
        return state.undo();
    struct stat now;
    if (::fstatat(from_fd, name, &now, AT_SYMLINK_NOFOLLOW) != 0)
        return state.undo();
    if (!same_file(now, copied)) {
        errno = ENOENT;
        return state.undo();
    }
    if (fails(move_step::unlink_original) || ::unlinkat(from_fd, name, 0) != 0)
        return state.undo();
    if (state.src >= 0)
        ::close(state.src);
    return true;
}

bool copy_file(int from_fd, char const* name, struct stat const& seen, int to_fd, char const* new_name)
{
    copy_state state;
    state.to_fd = to_fd;
    // O_NONBLOCK: should the entry have become a named pipe, the open does not wait for a writer.
    state.src = fails(move_step::open)
        ? -1
        : ::openat(from_fd, name, O_RDONLY | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK);
    if (state.src < 0)
        return state.undo();
    struct stat got;
    if (::fstat(state.src, &got) != 0)
        return state.undo();
    if (!same_file(got, seen)) {
        errno = ENOENT;
        return state.undo();
    }
    // Only a regular file is copied; for anything else the rename's answer stands.
    if (!S_ISREG(got.st_mode)) {
        errno = EXDEV;
        return state.undo();
    }
    if (!create_temp(state) || !copy_bytes(state.src, state.dst))
        return state.undo();
    // The archive's owner must still be able to read the copy: it is given
    // the original's owner and group, or the file is not moved.
    if (fails(move_step::owner) || ::fchown(state.dst, got.st_uid, got.st_gid) != 0)
        return state.undo();
    // The permission bits only: a set-user-ID copy would belong to whoever moved it.
    if (fails(move_step::mode) || ::fchmod(state.dst, got.st_mode & 0777) != 0)
        return state.undo();
    struct timespec const times[2] = { got.st_atim, got.st_mtim };
    if (fails(move_step::times) || ::futimens(state.dst, times) != 0)
        return state.undo();
    if (fails(move_step::sync) || ::fsync(state.dst) != 0)
        return state.undo();
    int const dst = state.dst;
    state.dst = -1;
    if (::close(dst) != 0)
        return state.undo();
    if (!rename_noreplace(to_fd, state.temp.c_str(), to_fd, new_name, move_step::place))
        return state.undo();
    state.temp.clear();
    state.placed = new_name;
    return finish_copy(state, from_fd, name, got);
}

// A symbolic link is moved as a link: a new one with the same target, never a copy of what it points at.
bool copy_link(int from_fd, char const* name, struct stat const& seen, int to_fd, char const* new_name)
{
    copy_state state;
    state.to_fd = to_fd;
    std::string target(std::max<std::size_t>(256, static_cast<std::size_t>(seen.st_size) + 1), '\0');
    for (;;) {
        ssize_t const n
            = fails(move_step::open) ? -1 : ::readlinkat(from_fd, name, target.data(), target.size());
        if (n < 0)
            return false;
        if (static_cast<std::size_t>(n) < target.size()) {
            target.resize(static_cast<std::size_t>(n));
            break;
        }
        target.resize(target.size() * 2);
    }
    if (fails(move_step::place) || ::symlinkat(target.c_str(), to_fd, new_name) != 0)
        return false;
    state.placed = new_name;
    if (fails(move_step::owner)
        || ::fchownat(to_fd, new_name, seen.st_uid, seen.st_gid, AT_SYMLINK_NOFOLLOW) != 0)
        return state.undo();
    struct timespec const times[2] = { seen.st_atim, seen.st_mtim };
    if (fails(move_step::times) || ::utimensat(to_fd, new_name, times, AT_SYMLINK_NOFOLLOW) != 0)
        return state.undo();
    return finish_copy(state, from_fd, name, seen);
}

} // namespace

void platform_move_fail_at(move_step step, int error)
{
    failing_step = step;
    failing_error = error;
}

int platform_open_place(char const* path)
{
    return ::open(path, O_RDONLY | O_DIRECTORY | O_CLOEXEC);
}

int platform_make_dirs(int place_fd, std::string const& rel_dir)
{
    int fd = ::fcntl(place_fd, F_DUPFD_CLOEXEC, 0);
    for (std::string_view const view : path_parts(rel_dir)) {
        if (fd < 0)
            break;
        if (view == ".")
            continue;
        std::string const part(view);
        int next = -1;
        if (part == "..")
            errno = EINVAL; // it would lead out of the place
        else if (::mkdirat(fd, part.c_str(), 0700) == 0 || errno == EEXIST)
            next = ::openat(fd, part.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
        int const saved = errno;
        ::close(fd);
        errno = saved;
        fd = next;
    }
    return fd;
}

std::string platform_free_name(int dir_fd, std::string const& name)
{
    std::string candidate = name;
    struct stat st;
    // A name that cannot be looked up for another reason is returned: the move then tells why.
    for (unsigned long n = 1; ::fstatat(dir_fd, candidate.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0; ++n)
        candidate = name + "." + std::to_string(n);
    return candidate;
}

bool platform_move(int from_fd, char const* name, int to_fd, char const* new_name)
{
    struct stat seen;
    // A read-only file is refused as for a deletion.
    if (::fstatat(from_fd, name, &seen, AT_SYMLINK_NOFOLLOW) != 0 || !platform_may_remove(seen.st_mode))
        return false;
    if (rename_noreplace(from_fd, name, to_fd, new_name, move_step::rename))
        return true;
    if (errno != EXDEV)
        return false;
    if (S_ISLNK(seen.st_mode))
        return copy_link(from_fd, name, seen, to_fd, new_name);
    return copy_file(from_fd, name, seen, to_fd, new_name);
}
