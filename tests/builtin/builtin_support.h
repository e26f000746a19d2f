// What the built-in testers' tests share: a scratch directory, the real
// tools run quietly, and a file checked by a built-in.
#pragma once

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <random>
#include <string>
#include <vector>

#include "check/builtin/builtin.h"
#include "tools.h"

extern char** environ;

namespace builtin_support {

namespace fs = std::filesystem;

/// A fresh temporary directory, removed with everything in it.
class scratch_dir {
public:
    scratch_dir()
    {
        std::string templ = (fs::temp_directory_path() / "quillex-builtin-XXXXXX").string();
        if (::mkdtemp(templ.data()))
            path_ = templ;
    }
    ~scratch_dir()
    {
        std::error_code ec;
        if (!path_.empty())
            fs::remove_all(path_, ec);
    }
    scratch_dir(scratch_dir const&) = delete;
    scratch_dir& operator=(scratch_dir const&) = delete;

    [[nodiscard]] bool ok() const
    {
        return !path_.empty();
    }
    [[nodiscard]] std::string operator/(std::string const& name) const
    {
        return path_ + "/" + name;
    }
    [[nodiscard]] std::string const& path() const
    {
        return path_;
    }

private:
    std::string path_;
};

/// How long a tool may take on one small file, in seconds.
constexpr int tool_time_limit = 5;

/// What run_quietly returns for a tool killed at its time limit.
constexpr int tool_hung = 1000;

/// Runs argv (looked up on PATH) in dir in a session of its own, with
/// /dev/null for all three standard streams, so that no tool can ask for a
/// password, and killed after seconds. Returns the exit status, 128+N for a
/// death by signal N, tool_hung, or -1 when it could not be started.
inline int run_quietly(
    std::vector<std::string> const& argv, std::string const& dir = ".", int seconds = tool_time_limit)
{
    std::vector<char*> args;
    for (std::string const& a : argv)
        args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addchdir_np(&actions, dir.c_str());
    posix_spawnattr_t attr;
    posix_spawnattr_init(&attr);
    posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETSID);
    pid_t pid = 0;
    int const failed = posix_spawnp(&pid, args[0], &actions, &attr, args.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    posix_spawnattr_destroy(&attr);
    if (failed)
        return -1;
    // A tool that loops on damaged input is killed, with what it started.
    int status = 0;
    auto const deadline = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
    for (long pause = 50;; pause = std::min(pause * 2, 5000L)) {
        pid_t const done = ::waitpid(pid, &status, WNOHANG);
        if (done == pid)
            break;
        if (done < 0 && errno != EINTR)
            return -1;
        if (std::chrono::steady_clock::now() > deadline) {
            (void)::kill(-pid, SIGKILL);
            while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) { }
            return tool_hung;
        }
        ::usleep(static_cast<useconds_t>(pause));
    }
    if (WIFSIGNALED(status))
        return 128 + WTERMSIG(status);
    return WEXITSTATUS(status);
}

/// Runs a shell command line in dir, quietly as run_quietly does.
inline int run_shell(std::string const& command, std::string const& dir = ".", int seconds = tool_time_limit)
{
    return run_quietly({ "sh", "-c", command }, dir, seconds);
}

inline void write_bytes(std::string const& path, std::string const& bytes)
{
    std::ofstream(path, std::ios::binary | std::ios::trunc) << bytes;
}

inline std::string read_bytes(std::string const& path)
{
    std::ifstream in(path, std::ios::binary);
    return { std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>() };
}

/// n bytes that no compressor can shrink, the same for the same seed.
inline std::string random_bytes(std::size_t n, unsigned seed)
{
    std::mt19937 engine(seed);
    std::string bytes(n, '\0');
    for (char& c : bytes)
        c = static_cast<char>(engine() & 0xff);
    return bytes;
}

/// Text that compresses well: numbered lines of a few repeating words.
inline std::string text_bytes(std::size_t lines)
{
    static char const* const words[] = { "archive", "member", "header", "block", "check", "stream", "index" };
    std::string text;
    for (std::size_t k = 0; k < lines; ++k) {
        text += "line " + std::to_string(k) + ":";
        for (std::size_t w = 0; w < 1 + k % 9; ++w)
            text += std::string(" ") + words[(k * 7 + w * 3) % 7];
        text += '\n';
    }
    return text;
}

/// The built-in check of the file at path with limits (none by default);
/// -1 when the file cannot be opened.
inline int check_path(builtin_format format, std::string const& path, builtin_limits const& limits = {})
{
    int const fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return -1;
    int const status = builtin_check(format, fd, limits);
    ::close(fd);
    return status;
}

} // namespace builtin_support
