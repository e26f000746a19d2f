#include "run/platform.h"

#include <dirent.h>
#include <fcntl.h>
#if defined(__GLIBC__)
#include <malloc.h>
#endif
#include <signal.h>
#if defined(__linux__)
#include <sys/prctl.h>
#endif
#include <sys/stat.h>
#include <unistd.h>
#if __has_include(<linux/openat2.h>)
#include <linux/openat2.h>
#include <sys/syscall.h>
#endif

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

namespace {

#ifdef O_PATH
constexpr int start_dir_flags = O_PATH | O_DIRECTORY | O_CLOEXEC; // needs no read permission
#else
constexpr int start_dir_flags = O_RDONLY | O_DIRECTORY | O_CLOEXEC;
#endif

// The directory the program was started in, held open so that every tester
// runs there whatever directory the scan has entered.
int start_dir_fd = -1;

// The private directory for links to paths that testers would read as a
// pattern, made on first need and removed at every exit.
std::string link_dir;
unsigned link_counter = 0;

bool has_pattern_char(std::string const& text)
{
    return text.find_first_of("*?[") != std::string::npos;
}

// Makes the private link directory under TMPDIR (when it is absolute and
// plain) or /tmp. Returns false when it cannot be made.
bool make_link_dir()
{
    if (!link_dir.empty())
        return true;
    char const* tmp = std::getenv("TMPDIR");
    std::string base = (tmp != nullptr && tmp[0] == '/' && !has_pattern_char(tmp)) ? tmp : "/tmp";
    std::string templ = base + "/.quillex-XXXXXX";
    if (::mkdtemp(templ.data()) == nullptr)
        return false;
    link_dir = templ;
    return true;
}

} // namespace

void platform_hold_start_dir()
{
    start_dir_fd = ::open(".", start_dir_flags);
}

int platform_start_dir()
{
    return start_dir_fd;
}

bool platform_plain_link(std::string const& target, std::string const& name, std::string& link)
{
    if (!make_link_dir())
        return false;
    std::size_t const dot = name.rfind('.');
    std::string ext = dot == std::string::npos ? "" : name.substr(dot);
    for (char& c : ext) {
        if (c == '*' || c == '?' || c == '[')
            c = '_';
    }
    link = link_dir + "/" + std::to_string(++link_counter) + ext;
    return ::symlink(target.c_str(), link.c_str()) == 0;
}

void platform_drop_link(std::string const& link)
{
    (void)::unlink(link.c_str()); // the directory goes at the end of the run anyway
}

void platform_prepare_process()
{
    // A closed standard stream would be taken by the next open: the log, a
    // listing, a tester's directory.
    for (int fd = 0; fd <= 2; ++fd) {
        if (::fcntl(fd, F_GETFD) < 0 && errno == EBADF) {
            int const null_fd = ::open("/dev/null", fd == 0 ? O_RDONLY : O_WRONLY);
            if (null_fd >= 0 && null_fd != fd) {
                (void)::dup2(null_fd, fd);
                ::close(null_fd);
            }
        }
    }
    // An ignored SIGCHLD makes every wait for a tester fail.
    (void)::signal(SIGCHLD, SIG_DFL);
    // A write to a closed pipe is reported as an error, not a silent death.
    (void)::signal(SIGPIPE, SIG_IGN);
#if defined(__linux__) && defined(PR_SET_CHILD_SUBREAPER)
    // What a tester starts and leaves behind, also outside its session,
    // becomes this process's child, so that it can be stopped and reaped.
    (void)::prctl(PR_SET_CHILD_SUBREAPER, 1, 0, 0, 0);
#endif
#if defined(M_MMAP_THRESHOLD) && defined(M_TRIM_THRESHOLD) && defined(M_TOP_PAD)
    // The testing threads' buffers (up to a few MiB each, kept for the whole
    // run) come from the heap, grown in few large steps, not from an mmap
    // and munmap of their own each time one grows: those take the address
    // space's lock, and every thread that touches a new page waits for it.
    (void)::mallopt(M_MMAP_THRESHOLD, 8 * 1024 * 1024);
    (void)::mallopt(M_TRIM_THRESHOLD, 64 * 1024 * 1024);
    (void)::mallopt(M_TOP_PAD, 4 * 1024 * 1024);
#endif
}

bool platform_native_mode()
{
    return true;
}

char const* platform_getenv(char const* name)
{
    return std::getenv(name);
}

namespace {

// Opens path with flags (and mode, when it is created) only when it is a
// regular file: opening never blocks on a named pipe or takes a terminal,
// and the descriptor is judged, not whatever the name points at afterwards.
// Returns the descriptor, blocking again, or -1 with errno set (EINVAL for
// anything but a regular file).
int open_regular(char const* path, int flags, mode_t mode)
{
    int const fd = ::open(path, flags | O_NONBLOCK | O_NOCTTY | O_CLOEXEC, mode);
    if (fd < 0)
        return -1;
    struct stat st;
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        ::close(fd);
        errno = EINVAL;
        return -1;
    }
    int const now = ::fcntl(fd, F_GETFL);
    if (now < 0 || ::fcntl(fd, F_SETFL, now & ~O_NONBLOCK) != 0) {
        int const saved = errno;
        ::close(fd);
        errno = saved;
        return -1;
    }
    return fd;
}

bool same_file(struct stat const& a, struct stat const& b)
{
    return a.st_dev == b.st_dev && a.st_ino == b.st_ino;
}

// The stream of a descriptor from open_regular, or null.
std::FILE* stream_of(int fd, char const* mode)
{
    if (fd < 0)
        return nullptr;
    std::FILE* stream = ::fdopen(fd, mode);
    if (stream == nullptr)
        ::close(fd);
    return stream;
}

} // namespace

std::FILE* platform_open_text(std::string const& path)
{
    return stream_of(open_regular(path.c_str(), O_RDONLY, 0), "r");
}

bool platform_owned_safely(std::FILE* stream)
{
    // The open file itself is judged, not whatever the name points at now.
    struct stat st;
    if (::fstat(::fileno(stream), &st) != 0)
        return false;
    bool const owner_ok = st.st_uid == ::geteuid() || st.st_uid == 0;
    return owner_ok && (st.st_mode & S_IWOTH) == 0;
}

bool platform_read_line(char* buffer, int size, std::FILE* stream)
{
    int n = 0;
    while (n < size - 1) {
        int c = std::getc(stream);
        if (c == EOF)
            break;
        if (c == '\r') {
            int const next = std::getc(stream);
            if (next == '\n')
                c = '\n';
            else if (next != EOF)
                std::ungetc(next, stream);
        }
        buffer[n++] = static_cast<char>(c);
        if (c == '\n')
            break;
    }
    buffer[n] = '\0';
    return n > 0;
}

std::FILE* platform_open_log(char const* name)
{
    // O_NOFOLLOW also stops O_CREAT from making the target of a dangling link.
    return stream_of(open_regular(name, O_RDWR | O_APPEND | O_CREAT | O_NOFOLLOW, 0666), "a+");
}

bool platform_remove_regular(char const* name)
{
    struct stat st;
    if (::lstat(name, &st) != 0)
        return false;
    if (!S_ISREG(st.st_mode)) {
        errno = EPERM;
        return false;
    }
    return platform_remove_at(AT_FDCWD, name);
}

bool platform_dir_open(std::string const& path, bool no_follow, platform_dir& dir)
{
    int const fd = ::open(path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC | (no_follow ? O_NOFOLLOW : 0));
    if (fd < 0)
        return false;
    if (!platform_list_fd(fd, dir)) {
        int const saved = errno;
        ::close(fd);
        errno = saved;
        return false;
    }
    dir.fd = fd;
    return true;
}

bool platform_dir_enter(platform_dir const& dir)
{
    return ::fchdir(dir.fd) == 0;
}

bool platform_cwd(std::string& path)
{
    std::vector<char> buffer(4096);
    for (;;) {
        if (::getcwd(buffer.data(), buffer.size()) != nullptr) {
            path = buffer.data();
            return true;
        }
        if (errno != ERANGE)
            return false;
        buffer.resize(buffer.size() * 2);
    }
}

long platform_read_at(int fd, void* buffer, std::size_t size, std::uint64_t offset)
{
    for (;;) {
        ssize_t const n = ::pread(fd, buffer, size, static_cast<off_t>(offset));
        if (n >= 0 || errno != EINTR)
            return static_cast<long>(n);
    }
}

bool platform_file_size(int fd, std::uint64_t& size)
{
    struct stat st;
    if (::fstat(fd, &st) != 0)
        return false;
    size = static_cast<std::uint64_t>(st.st_size);
    return true;
}

bool platform_readable(char const* path)
{
    return ::access(path, R_OK) == 0;
}

int platform_getchar()
{
    std::fflush(stdout);
    return std::getchar();
}

void platform_exit(int status)
{
    if (!link_dir.empty()) {
        (void)::rmdir(link_dir.c_str());
        link_dir.clear();
    }
#ifdef QUILLEX_FUZZ
    throw platform_exit_request { status };
#else
    std::exit(status);
#endif
}

// The whole listing is read before any entry is handled, so removing a file
// while walking cannot disturb it.
bool platform_list_fd(int fd, platform_dir& dir)
{
    int const list_fd = ::openat(fd, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    DIR* d = list_fd < 0 ? nullptr : ::fdopendir(list_fd);
    if (d == nullptr) {
        int const saved = errno;
        if (list_fd >= 0)
            ::close(list_fd);
        errno = saved;
        return false;
    }
    dir.entries.clear();
    dir.plain.clear();
    dir.link.clear();
    dir.inode.clear();
    for (;;) {
        errno = 0;
        struct dirent const* e = ::readdir(d);
        if (e == nullptr)
            break;
        dir.entries.emplace_back(e->d_name);
#ifdef DT_UNKNOWN
        dir.plain.push_back(e->d_type != DT_DIR && e->d_type != DT_LNK && e->d_type != DT_UNKNOWN);
        dir.link.push_back(e->d_type == DT_LNK);
#else
        dir.plain.push_back(false);
        dir.link.push_back(false);
#endif
        dir.inode.push_back(static_cast<std::uint64_t>(e->d_ino));
    }
    int const saved = errno;
    ::closedir(d);
    errno = saved;
    return saved == 0;
}

namespace {

// Set by the unit tests to take the way of a kernel without openat2.
bool openat2_off = false;

// One component at a time, each opened without following a link.
int open_by_components(int root_fd, std::string const& rel)
{
    // The same limit as openat2, so that a walk reaches as deep on every kernel.
    if (rel.size() >= PATH_MAX) {
        errno = ENAMETOOLONG;
        return -1;
    }
    int fd = ::openat(root_fd, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    std::size_t start = 0;
    while (fd >= 0 && start < rel.size()) {
        std::size_t end = rel.find('/', start);
        if (end == std::string::npos)
            end = rel.size();
        std::string const part = rel.substr(start, end - start);
        start = end + 1;
        if (part.empty())
            continue;
        if (part == "." || part == "..") {
            ::close(fd);
            errno = EXDEV;
            return -1;
        }
        int const next = ::openat(fd, part.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
        int saved = errno;
        // A link met on the way reads as openat2 reports it, not as "Not a
        // directory"; a link as the last component it reports as that.
        struct stat st;
        if (next < 0 && saved == ENOTDIR && end < rel.size()
            && ::fstatat(fd, part.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0 && S_ISLNK(st.st_mode))
            saved = ELOOP;
        ::close(fd);
        errno = saved;
        fd = next;
    }
    return fd;
}

// What platform_open_beneath opened as fd, kept only when it is the directory
// expected and can be entered.
int open_checked(int fd, platform_identity const& expected)
{
    if (fd < 0)
        return -1;
    platform_identity id;
    if (!platform_fd_identity(fd, id) || !(id == expected)) {
        ::close(fd);
        errno = ENOENT;
        return -1;
    }
    // A directory that could not be entered cannot have its entries tested.
    if (::faccessat(fd, ".", X_OK, AT_EACCESS) != 0) {
        int const saved = errno;
        ::close(fd);
        errno = saved;
        return -1;
    }
    return fd;
}

} // namespace

void platform_without_openat2(bool without)
{
    openat2_off = without;
}

int platform_open_beneath(int root_fd, std::string const& rel, platform_identity const& expected)
{
    int fd = -1;
#if defined(SYS_openat2) && defined(RESOLVE_BENEATH)
    if (openat2_off)
        return open_checked(open_by_components(root_fd, rel), expected);
    struct open_how how { };
    how.flags = O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC;
    how.resolve = RESOLVE_NO_SYMLINKS | RESOLVE_BENEATH;
    fd = static_cast<int>(::syscall(SYS_openat2, root_fd, rel.c_str(), &how, sizeof how));
    if (fd < 0 && (errno == ENOSYS || errno == EPERM))
        fd = open_by_components(root_fd, rel);
#else
    fd = open_by_components(root_fd, rel);
#endif
    return open_checked(fd, expected);
}
entry_kind platform_kind_at(int dir_fd, char const* name, platform_identity& id)
{
    struct stat st;
    if (::fstatat(dir_fd, name, &st, AT_SYMLINK_NOFOLLOW) != 0)
        return entry_kind::unknown;
    id = { static_cast<std::uint64_t>(st.st_dev), static_cast<std::uint64_t>(st.st_ino) };
    if (S_ISDIR(st.st_mode))
        return entry_kind::directory;
    if (S_ISLNK(st.st_mode) && ::fstatat(dir_fd, name, &st, 0) == 0 && S_ISDIR(st.st_mode))
        return entry_kind::dir_link;
    return entry_kind::other;
}

int platform_probe_at(int dir_fd, char const* name)
{
    int const fd = ::openat(dir_fd, name, O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    if (fd < 0)
        return -1;
    struct stat st;
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        ::close(fd);
        return -1;
    }
    return fd;
}

bool platform_is_link_at(int dir_fd, char const* name)
{
    struct stat st;
    return ::fstatat(dir_fd, name, &st, AT_SYMLINK_NOFOLLOW) == 0 && S_ISLNK(st.st_mode);
}

bool platform_exists_at(int dir_fd, char const* name)
{
    struct stat st;
    return ::fstatat(dir_fd, name, &st, AT_SYMLINK_NOFOLLOW) == 0;
}

namespace {

// A file without its owner write bit is read-only, for root too: it is never
// removed or moved away, whoever runs the program.
bool read_only(mode_t mode)
{
    return (mode & S_IWUSR) == 0;
}

} // namespace

bool platform_may_remove(unsigned mode)
{
    if (read_only(static_cast<mode_t>(mode))) {
        errno = EACCES;
        return false;
    }
    return true;
}

bool platform_read_only_at(int dir_fd, char const* name)
{
    struct stat st;
    return ::fstatat(dir_fd, name, &st, AT_SYMLINK_NOFOLLOW) == 0 && read_only(st.st_mode);
}

bool platform_remove_at(int dir_fd, char const* name)
{
    struct stat st;
    if (::fstatat(dir_fd, name, &st, AT_SYMLINK_NOFOLLOW) != 0 || !platform_may_remove(st.st_mode))
        return false;
    // One entry goes, never a directory, never a link's target.
    return ::unlinkat(dir_fd, name, 0) == 0;
}

bool platform_fd_identity(int fd, platform_identity& id)
{
    struct stat st;
    if (::fstat(fd, &st) != 0)
        return false;
    id = { static_cast<std::uint64_t>(st.st_dev), static_cast<std::uint64_t>(st.st_ino) };
    return true;
}

bool platform_path_identity(std::string const& path, platform_identity& id)
{
    struct stat st;
    if (::stat(path.c_str(), &st) != 0)
        return false;
    id = { static_cast<std::uint64_t>(st.st_dev), static_cast<std::uint64_t>(st.st_ino) };
    return true;
}

bool platform_proc_fd_works()
{
    // The parent's own view stands for the child's: both see their
    // descriptors there, or neither does.
    platform_identity held;
    platform_identity seen;
    return start_dir_fd >= 0 && platform_fd_identity(start_dir_fd, held)
        && platform_path_identity("/proc/self/fd/" + std::to_string(start_dir_fd), seen) && held == seen;
}

void platform_close(int fd)
{
    if (fd >= 0)
        ::close(fd);
}

int platform_processors()
{
    long const n = ::sysconf(_SC_NPROCESSORS_ONLN);
    return n < 1 ? 1 : static_cast<int>(n);
}

int platform_descriptor_limit()
{
    long const n = ::sysconf(_SC_OPEN_MAX); // the soft RLIMIT_NOFILE where there is one
    if (n < 0 || n > INT_MAX)
        return INT_MAX;
    return static_cast<int>(n);
}

bool platform_fd_name(int fd, std::string& name)
{
    std::string const link = "/proc/self/fd/" + std::to_string(fd);
    char buffer[4096];
    ssize_t const n = ::readlink(link.c_str(), buffer, sizeof buffer);
    if (n < 0 || static_cast<std::size_t>(n) >= sizeof buffer)
        return false;
    name.assign(buffer, static_cast<std::size_t>(n));
    return true;
}

std::uint64_t platform_physical_memory()
{
    long const pages = ::sysconf(_SC_PHYS_PAGES);
    long const page = ::sysconf(_SC_PAGESIZE);
    if (pages <= 0 || page <= 0)
        return 0;
    return static_cast<std::uint64_t>(pages) * static_cast<std::uint64_t>(page);
}

char const* platform_error_text(int err)
{
    return std::strerror(err);
}

bool platform_is_terminal(int fd)
{
    return ::isatty(fd) == 1;
}

bool platform_same_terminal(int a, int b)
{
    struct stat sa;
    struct stat sb;
    return ::isatty(a) == 1 && ::isatty(b) == 1 && ::fstat(a, &sa) == 0 && ::fstat(b, &sb) == 0
        && sa.st_rdev == sb.st_rdev;
}

int platform_stdout_to_stderr()
{
    int const saved = ::fcntl(STDOUT_FILENO, F_DUPFD_CLOEXEC, 3);
    if (saved >= 0)
        (void)::dup2(STDERR_FILENO, STDOUT_FILENO);
    return saved;
}

int platform_path_kind(std::string const& path, bool& is_dir)
{
    struct stat st;
    if (::stat(path.c_str(), &st) != 0)
        return errno;
    is_dir = S_ISDIR(st.st_mode);
    if (!is_dir && !S_ISREG(st.st_mode))
        return ENOTDIR; // what the test directory option answers for it
    if (is_dir) {
        // A directory that cannot be opened is refused now, before anything is tested.
        int const fd = ::open(path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        if (fd < 0)
            return errno;
        ::close(fd);
    }
    return 0;
}

int platform_open_dir(std::string const& path)
{
    return ::open(path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
}

int platform_open_list(std::string const& path)
{
    if (path == "-")
        return STDIN_FILENO;
    return ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY);
}

long platform_read(int fd, void* buffer, std::size_t size)
{
    long n;
    do
        n = static_cast<long>(::read(fd, buffer, size));
    while (n < 0 && errno == EINTR);
    return n;
}

std::uint64_t platform_size_at(int dir_fd, char const* name)
{
    struct stat st;
    if (::fstatat(dir_fd, name, &st, 0) != 0 || st.st_size < 0)
        return 0;
    return static_cast<std::uint64_t>(st.st_size);
}

std::FILE* platform_create_report(
    char const* path, std::FILE* log, char const* log_name, report_refusal& refusal)
{
    refusal = report_refusal::none;
    // Not truncated before it is known to be no file of the log's or of another user's.
    int const fd = open_regular(path, O_WRONLY | O_CREAT | O_NOFOLLOW, 0644);
    if (fd < 0)
        return nullptr;
    struct stat st;
    bool ok = ::fstat(fd, &st) == 0;
    struct stat log_st;
    bool const has_log = ok
        && (log != nullptr ? ::fstat(::fileno(log), &log_st) == 0
                           : log_name != nullptr && ::lstat(log_name, &log_st) == 0);
    if (ok && has_log && same_file(st, log_st)) {
        refusal = report_refusal::is_log;
        ok = false;
    } else if (ok && st.st_uid != ::geteuid() && st.st_uid != 0) {
        refusal = report_refusal::foreign_owner;
        ok = false;
    }
    if (ok && ::ftruncate(fd, 0) != 0)
        ok = false;
    std::FILE* stream = ok ? ::fdopen(fd, "w") : nullptr;
    if (stream == nullptr) {
        int const saved = errno;
        ::close(fd);
        errno = saved;
    }
    return stream;
}

bool platform_append_whole(std::FILE* stream, std::string const& text, long long& start)
{
    // What stdio holds goes first, so that text follows it.
    if (std::fflush(stream) != 0)
        return false;
    int const fd = ::fileno(stream);
    start = static_cast<long long>(::lseek(fd, 0, SEEK_CUR));
    std::size_t done = 0;
    while (done < text.size()) {
        ssize_t const n = ::write(fd, text.data() + done, text.size() - done);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0) {
            int const saved = n == 0 ? ENOSPC : errno;
            // A line cut short is taken back: the file ends in a whole line.
            if (done > 0 && start >= 0 && ::ftruncate(fd, static_cast<off_t>(start)) == 0)
                (void)::lseek(fd, static_cast<off_t>(start), SEEK_SET);
            errno = saved;
            return false;
        }
        done += static_cast<std::size_t>(n);
    }
    return true;
}

bool platform_cut_back(std::FILE* stream, long long start)
{
    int const fd = ::fileno(stream);
    if (start < 0) {
        errno = ESPIPE;
        return false;
    }
    return ::ftruncate(fd, static_cast<off_t>(start)) == 0
        && ::lseek(fd, static_cast<off_t>(start), SEEK_SET) >= 0;
}

bool platform_can_seek(std::FILE* stream)
{
    return ::lseek(::fileno(stream), 0, SEEK_CUR) >= 0;
}
