#include "run/platform.h"

#include <dirent.h>
#include <fcntl.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

extern char** environ;

namespace {

#ifdef O_PATH
constexpr int start_dir_flags = O_PATH | O_DIRECTORY | O_CLOEXEC; // needs no read permission
#else
constexpr int start_dir_flags = O_RDONLY | O_DIRECTORY | O_CLOEXEC;
#endif

// The directory the program was started in, held open so that every tester
// runs there whatever directory the scan has entered. Without it no tester
// is started: it would run among the archives, where a planted file could
// pass for it.
int const start_dir_fd = ::open(".", start_dir_flags);

// The private directory for links to paths that testers would read as a
// pattern, made on first need and removed at every exit.
std::string link_dir;
unsigned link_counter = 0;

constexpr std::size_t max_tester_path = 4095;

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

// A plain-named link in the private directory that points at path: a
// counter, then the entry's extension with pattern characters made "_".
bool make_plain_link(std::string const& path, std::string& link)
{
    if (!make_link_dir())
        return false;
    std::string const base = path.substr(path.rfind('/') + 1);
    std::size_t const dot = base.rfind('.');
    std::string ext = dot == std::string::npos ? "" : base.substr(dot);
    for (char& c : ext) {
        if (c == '*' || c == '?' || c == '[')
            c = '_';
    }
    link = link_dir + "/" + std::to_string(++link_counter) + ext;
    return ::symlink(path.c_str(), link.c_str()) == 0;
}

bool is_dos_shell(char const* interpreter)
{
    char const* base = interpreter;
    for (char const* p = interpreter; *p != '\0'; ++p) {
        if (*p == '/')
            base = p + 1;
    }
    for (char const* name : {"cmd.exe", "4os2.exe", "command.com", "4dos.com"}) {
        if (::strcasecmp(base, name) == 0)
            return true;
    }
    return false;
}

// The interpreter and its switch: COMSPEC when set and not empty, else /bin/sh.
void interpreter(std::string& program, std::string& sw)
{
    char const* comspec = std::getenv("COMSPEC");
    if (comspec != nullptr && comspec[0] != '\0') {
        program = comspec;
        sw = is_dos_shell(comspec) ? "/c" : "-c";
    } else {
        program = "/bin/sh";
        sw = "-c";
    }
}

// Words that a shell gives a meaning of its own: such a command always runs through the shell.
constexpr char const* shell_words[] = {".", ":", "[", "alias", "bg", "break", "case", "cd", "command", "continue",
    "do", "done", "echo", "elif", "else", "esac", "eval", "exec", "exit", "export", "false", "fc", "fg", "fi", "for",
    "function", "getopts", "hash", "if", "in", "jobs", "kill", "local", "newgrp", "printf", "pwd", "read",
    "readonly", "return", "select", "set", "shift", "test", "then", "time", "times", "trap", "true", "type",
    "ulimit", "umask", "unalias", "unset", "until", "wait", "while", "chdir", "source", "let", "declare",
    "typeset", "builtin", "enable"};

std::vector<std::string> command_words(char const* command)
{
    std::vector<std::string> words;
    std::string word;
    for (char const* p = command;; ++p) {
        if (*p == '\0' || *p == ' ' || *p == '\t') {
            if (!word.empty())
                words.push_back(word);
            word.clear();
            if (*p == '\0')
                return words;
        } else {
            word += *p;
        }
    }
}

std::string command_line(char const* command, std::string const& path)
{
    return std::string(command) + " " + platform_shell_quote(path) + " >/dev/null 2>/dev/null";
}

// Spawns argv with all three standard streams on the null device, in the
// starting directory, and waits. Returns the status, or -1 when it cannot start.
int spawn_and_wait(std::vector<std::string> const& args, bool search = false, int* spawn_error = nullptr)
{
    std::vector<char*> argv;
    for (std::string const& a : args)
        argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);

    if (start_dir_fd < 0)
        return -1;
    posix_spawn_file_actions_t actions;
    if (posix_spawn_file_actions_init(&actions) != 0)
        return -1;
    int err = posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    if (err == 0)
        err = posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    if (err == 0)
        err = posix_spawn_file_actions_adddup2(&actions, 1, 2);
    if (err == 0)
        err = posix_spawn_file_actions_addfchdir_np(&actions, start_dir_fd);
    pid_t pid = -1;
    if (err == 0)
        err = search ? posix_spawnp(&pid, argv[0], &actions, nullptr, argv.data(), environ)
                     : posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    if (err != 0) {
        if (spawn_error != nullptr)
            *spawn_error = err;
        return -1;
    }

    int wait_status = 0;
    while (::waitpid(pid, &wait_status, 0) < 0) {
        if (errno != EINTR)
            return -1;
    }
    return platform_exit_status(wait_status);
}

} // namespace

bool platform_native_mode()
{
    return true;
}

char const* platform_getenv(char const* name)
{
    return std::getenv(name);
}

std::FILE* platform_open_text(std::string const& path)
{
    int const fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    if (fd < 0)
        return nullptr;
    struct stat st;
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        ::close(fd);
        return nullptr;
    }
    int const flags = ::fcntl(fd, F_GETFL);
    if (flags >= 0)
        (void)::fcntl(fd, F_SETFL, flags & ~O_NONBLOCK);
    std::FILE* stream = ::fdopen(fd, "r");
    if (stream == nullptr)
        ::close(fd);
    return stream;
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
    return std::fopen(name, "a+e");
}

bool platform_dir_open(std::string const& path, bool no_follow, platform_dir& dir)
{
    int const fd = ::open(path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC | (no_follow ? O_NOFOLLOW : 0));
    if (fd < 0)
        return false;
    int const list_fd = ::dup(fd);
    DIR* d = list_fd < 0 ? nullptr : ::fdopendir(list_fd);
    if (d == nullptr) {
        int const saved = errno;
        if (list_fd >= 0)
            ::close(list_fd);
        ::close(fd);
        errno = saved;
        return false;
    }
    dir.entries.clear();
    dir.plain.clear();
    // The whole listing is read before any entry is handled, so removing a
    // file while walking cannot disturb it.
    for (;;) {
        errno = 0;
        struct dirent const* e = ::readdir(d);
        if (e == nullptr)
            break;
        dir.entries.emplace_back(e->d_name);
#ifdef DT_UNKNOWN
        dir.plain.push_back(e->d_type != DT_DIR && e->d_type != DT_LNK && e->d_type != DT_UNKNOWN);
#else
        dir.plain.push_back(false);
#endif
    }
    int const saved = errno;
    ::closedir(d);
    if (saved != 0) {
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

void platform_dir_close(platform_dir& dir)
{
    if (dir.fd >= 0)
        ::close(dir.fd);
    dir.fd = -1;
    dir.entries.clear();
    dir.plain.clear();
}

entry_kind platform_file_kind(char const* name)
{
    struct stat st;
    if (::lstat(name, &st) != 0)
        return entry_kind::unknown;
    if (S_ISDIR(st.st_mode))
        return entry_kind::directory;
    if (S_ISLNK(st.st_mode) && ::stat(name, &st) == 0 && S_ISDIR(st.st_mode))
        return entry_kind::dir_link;
    return entry_kind::other;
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

bool platform_probe(char const* name)
{
    int const fd = ::open(name, O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    if (fd < 0)
        return false;
    struct stat st;
    bool const regular = ::fstat(fd, &st) == 0 && S_ISREG(st.st_mode);
    ::close(fd);
    return regular;
}

bool platform_exists(char const* name)
{
    struct stat st;
    return ::lstat(name, &st) == 0;
}

bool platform_remove(char const* name)
{
    struct stat st;
    if (::lstat(name, &st) != 0)
        return false;
    // A file without its owner write bit is read-only, for root too.
    if ((st.st_mode & S_IWUSR) == 0) {
        errno = EACCES;
        return false;
    }
    // unlink, not remove: one entry goes, never a directory, never a link's target.
    return ::unlink(name) == 0;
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

int platform_run(char const* command, std::string const& path)
{
    // A tester would answer "not found" for such a path, which some report like damage.
    if (path.size() > max_tester_path)
        return -1;
    std::string link;
    if (has_pattern_char(path) && !make_plain_link(path, link))
        return -1;
    std::string const& argument = link.empty() ? path : link;
    int status = -1;
    int spawn_error = 0;
    bool const plain = platform_plain_command(command);
    if (plain) {
        // The shell would only split the words and look the program up along PATH.
        std::vector<std::string> args = command_words(command);
        args.push_back(argument);
        status = spawn_and_wait(args, true, &spawn_error);
        if (spawn_error == ENOENT)
            status = 127;
        else if (spawn_error == EACCES)
            status = 126;
    }
    if (!plain || (spawn_error != 0 && spawn_error != ENOENT && spawn_error != EACCES)) {
        std::string program;
        std::string sw;
        interpreter(program, sw);
        status = spawn_and_wait({program, sw, command_line(command, argument)});
    }
    if (!link.empty())
        (void)::unlink(link.c_str());
    return status;
}

bool platform_plain_command(char const* command)
{
    char const* comspec = std::getenv("COMSPEC");
    if (comspec != nullptr && comspec[0] != '\0')
        return false;
    // An allow-list: any other character may mean something to a shell.
    for (char const* p = command; *p != '\0'; ++p) {
        char const c = *p;
        bool const plain = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9')
            || std::strchr("_./+,-:@ \t", c) != nullptr;
        if (!plain)
            return false;
    }
    std::vector<std::string> const words = command_words(command);
    if (words.empty())
        return false;
    for (char const* word : shell_words) {
        if (words[0] == word)
            return false;
    }
    return true;
}

// True when the end of command would take the path that follows it as
// part of an operator or an escape: a trailing backslash (not itself
// escaped) or a redirection, separator, pipe or opening parenthesis. The
// path would then be written to, cut off or run as a program.
static bool binds_to_path(char const* command)
{
    std::size_t end = std::strlen(command);
    while (end > 0 && (command[end - 1] == ' ' || command[end - 1] == '\t'))
        --end;
    if (end == 0)
        return false;
    char const last = command[end - 1];
    if (last == '\\') {
        std::size_t run = 0;
        while (run < end && command[end - 1 - run] == '\\')
            ++run;
        return run % 2 == 1;
    }
    return std::strchr("<>;&|(", last) != nullptr;
}

bool platform_command_parses(char const* command)
{
    if (binds_to_path(command))
        return false;
    std::string program;
    std::string sw;
    interpreter(program, sw);
    if (sw != "-c")
        return true;
    int const status = spawn_and_wait({program, "-n", "-c", command_line(command, "/quillex-sample.zip")});
    // An interpreter that cannot be started says nothing about the command.
    return status == 0 || status == -1;
}

int platform_exit_status(int wait_status)
{
    if (WIFEXITED(wait_status))
        return WEXITSTATUS(wait_status);
    if (WIFSIGNALED(wait_status))
        return 128 + WTERMSIG(wait_status);
    return -1;
}

std::string platform_shell_quote(std::string const& path)
{
    std::string quoted = "'";
    for (char const c : path) {
        if (c == '\'')
            quoted += "'\\''";
        else
            quoted += c;
    }
    quoted += '\'';
    return quoted;
}

void platform_report_error(std::string const& what)
{
    std::fflush(stdout);
    std::perror(what.c_str());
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
    throw platform_exit_request{status};
#else
    std::exit(status);
#endif
}
