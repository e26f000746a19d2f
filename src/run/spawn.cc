#include "run/spawn.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <dirent.h>

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <mutex>
#include <set>
#include <string>
#include <system_error>
#include <thread>
#include <vector>

#include "run/platform.h"
#include "run/shell.h"

extern char** environ;

namespace {

// Set by the signal handler, inside the waits, or by the watcher thread.
std::atomic<int> first_interrupt { 0 };
std::atomic<int> interrupts { 0 };
std::atomic<bool> interrupted { false };
static_assert(std::atomic<int>::is_always_lock_free && std::atomic<bool>::is_always_lock_free,
    "the signal handler writes these");
bool signals_caught = false;
// A thread that takes the interrupting signals as they come, so that a look
// at the interrupt is a load, not a system call. Without it (no thread to
// give) a look asks the system for a pending signal.
bool watcher_running = false;
// Set once a child has been started: until then there is nothing to reap.
std::atomic<bool> children_started { false };
sigset_t wait_mask; // the mask in force inside spawn_wait: the one the program started with
int wake_pipe[2] = { -1, -1 };
// Wakes are counted; the pipe is written only while the waiting thread
// sleeps in ppoll, or is about to, so a busy run makes no write per test.
std::atomic<unsigned long> wakes { 0 };
std::atomic<bool> sleeping { false };
unsigned long wakes_seen = 0; // the count when the waiting thread last returned

// The testers started and not yet reaped, and the starts under way, whose
// pid may not be known yet: a child that ends meanwhile is left unreaped
// until it is, so that a tester's end is never taken for a descendant's.
std::mutex testers_lock;
std::set<int> testers;
int starts_under_way = 0;

// Children the process had before it started any: started by whoever ran
// it, they are no testers' and are never stopped.
std::set<int> inherited;

// Every process's parent, read from /proc.
std::map<int, int> process_parents()
{
    std::map<int, int> parents;
    DIR* d = ::opendir("/proc");
    if (d == nullptr)
        return parents;
    while (dirent const* e = ::readdir(d)) {
        char* end = nullptr;
        long const pid = std::strtol(e->d_name, &end, 10);
        if (end == e->d_name || *end != '\0')
            continue;
        char path[64];
        std::snprintf(path, sizeof path, "/proc/%ld/stat", pid);
        std::FILE* f = std::fopen(path, "re");
        if (f == nullptr)
            continue;
        char text[512];
        std::size_t const n = std::fread(text, 1, sizeof text - 1, f);
        std::fclose(f);
        text[n] = '\0';
        // The name in parentheses may hold anything; the fields follow the last ")".
        std::string const line(text, n);
        std::size_t const close = line.rfind(')');
        char state = 0;
        int ppid = 0;
        if (close != std::string::npos && std::sscanf(line.c_str() + close + 1, " %c %d", &state, &ppid) == 2)
            parents[static_cast<int>(pid)] = ppid;
    }
    ::closedir(d);
    return parents;
}

// The descendants of each of roots, in parents.
std::set<int> descendants_of(std::map<int, int> const& parents, std::vector<int> roots)
{
    std::multimap<int, int> children;
    for (auto const& [pid, ppid] : parents)
        children.emplace(ppid, pid);
    std::set<int> found;
    while (!roots.empty()) {
        int const at = roots.back();
        roots.pop_back();
        auto const range = children.equal_range(at);
        for (auto i = range.first; i != range.second; ++i) {
            if (found.insert(i->second).second)
                roots.push_back(i->second);
        }
    }
    return found;
}

// The children of this process that are no testers: descendants of testers left to it.
std::vector<int> orphans(std::map<int, int> const& parents)
{
    int const self = static_cast<int>(::getpid());
    std::vector<int> found;
    std::lock_guard<std::mutex> guard(testers_lock);
    for (auto const& [pid, ppid] : parents) {
        if (ppid == self && testers.count(pid) == 0 && inherited.count(pid) == 0)
            found.push_back(pid);
    }
    return found;
}

void note_signal(int sig)
{
    if (sig == SIGCHLD)
        return; // its only work is to end the wait
    int none = 0;
    (void)first_interrupt.compare_exchange_strong(none, sig);
    interrupts.fetch_add(1);
    interrupted.store(true);
}

// Takes SIGINT, SIGTERM and SIGHUP, blocked in every thread, and wakes the
// waits, which poll the wake pipe.
void watch_signals(sigset_t set)
{
    for (;;) {
        int const sig = ::sigwaitinfo(&set, nullptr);
        if (sig <= 0)
            continue;
        note_signal(sig);
        char const byte = 1;
        (void)!::write(wake_pipe[1], &byte, 1); // a full pipe already wakes the wait
    }
}

} // namespace

std::string spawn_passed_path(std::string const& name)
{
    return "/proc/self/fd/" + std::to_string(spawn_passed_fd) + "/" + name;
}

int spawn_start(std::vector<std::string> const& args, bool search, int pass_fd, int& error)
{
    std::vector<char*> argv;
    for (std::string const& a : args)
        argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);

    int const start_dir = platform_start_dir();
    if (start_dir < 0) {
        // Without the starting directory the tester would run among the archives.
        error = EBADF;
        return -1;
    }
    posix_spawn_file_actions_t actions;
    posix_spawnattr_t attr;
    if ((error = posix_spawn_file_actions_init(&actions)) != 0)
        return -1;
    if ((error = posix_spawnattr_init(&attr)) != 0) {
        posix_spawn_file_actions_destroy(&actions);
        return -1;
    }
    sigset_t empty;
    sigset_t all;
    sigemptyset(&empty);
    sigfillset(&all);
    sigdelset(&all, SIGKILL);
    sigdelset(&all, SIGSTOP);
    int err = posix_spawnattr_setflags(
        &attr, POSIX_SPAWN_SETSID | POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);
    if (err == 0)
        err = posix_spawnattr_setsigmask(&attr, &empty);
    if (err == 0)
        err = posix_spawnattr_setsigdefault(&attr, &all);
    if (err == 0)
        err = posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    if (err == 0)
        err = posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    if (err == 0)
        err = posix_spawn_file_actions_adddup2(&actions, 1, 2);
    // The actions run in order: enter the starting directory while its
    // descriptor is still there, since the passed directory may take its number.
    if (err == 0)
        err = posix_spawn_file_actions_addfchdir_np(&actions, start_dir);
    // dup2 onto another number clears close-on-exec, so the child keeps it.
    if (err == 0 && pass_fd >= 0)
        err = posix_spawn_file_actions_adddup2(&actions, pass_fd, spawn_passed_fd);
    pid_t pid = -1;
    children_started.store(true);
    if (err == 0)
        err = search ? posix_spawnp(&pid, argv[0], &actions, &attr, argv.data(), environ)
                     : posix_spawn(&pid, argv[0], &actions, &attr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    posix_spawnattr_destroy(&attr);
    error = err;
    return err == 0 ? pid : -1;
}

int spawn_tester(char const* command, std::string const& argument, int pass_fd, int& status, int& short_of)
{
    char const* comspec = std::getenv("COMSPEC");
    int error = 0;
    short_of = 0;
    auto const short_of_resources = [&] { return error == EAGAIN || error == ENOMEM; };
    auto const started = [&](int pid) {
        std::lock_guard<std::mutex> guard(testers_lock);
        --starts_under_way;
        if (pid > 0)
            testers.insert(pid);
        return pid;
    };
    {
        std::lock_guard<std::mutex> guard(testers_lock);
        ++starts_under_way;
    }
    if (shell_plain_command(command, comspec)) {
        // The shell would only split the words and look the program up along PATH.
        std::vector<std::string> args = shell_words(command);
        args.push_back(argument);
        int const pid = started(spawn_start(args, true, pass_fd, error));
        if (pid > 0)
            return pid;
        if (error == ENOENT || error == EACCES) {
            status = error == ENOENT ? 127 : 126;
            return 0;
        }
        if (short_of_resources()) {
            status = -1;
            short_of = error;
            return 0;
        }
        std::lock_guard<std::mutex> guard(testers_lock);
        ++starts_under_way;
    }
    std::string program;
    std::string sw;
    shell_interpreter(comspec, program, sw);
    int const pid
        = started(spawn_start({ program, sw, shell_command_line(command, argument) }, false, pass_fd, error));
    if (pid > 0)
        return pid;
    status = -1;
    if (short_of_resources())
        short_of = error;
    return 0;
}

int spawn_wait_for(int pid)
{
    {
        std::lock_guard<std::mutex> guard(testers_lock);
        testers.erase(pid);
    }
    int wait_status = 0;
    while (::waitpid(pid, &wait_status, 0) < 0) {
        if (errno != EINTR)
            return -1;
    }
    return spawn_exit_status(wait_status);
}

int spawn_run(std::vector<std::string> const& argv)
{
    int error = 0;
    int const pid = spawn_start(argv, false, -1, error);
    return pid > 0 ? spawn_wait_for(pid) : -1;
}

int spawn_exit_status(int wait_status)
{
    if (WIFEXITED(wait_status))
        return WEXITSTATUS(wait_status);
    if (WIFSIGNALED(wait_status))
        return 128 + WTERMSIG(wait_status);
    return -1;
}

namespace {

// Reaps the child pid, which has ended.
int reap(int pid)
{
    int wait_status = 0;
    while (::waitpid(pid, &wait_status, 0) < 0) {
        if (errno != EINTR)
            return -1;
    }
    return spawn_exit_status(wait_status);
}

// Reaps every child that has ended: a tester's end goes into ended, an
// orphan's is dropped. A child that is no known tester while a start is
// under way may be that tester: it is left for a later look.
void reap_ended(std::vector<spawn_ended>& ended)
{
    bool left_one = false;
    for (;;) {
        siginfo_t info {};
        if (::waitid(P_ALL, 0, &info, WEXITED | WNOHANG | WNOWAIT) != 0 || info.si_pid == 0)
            break;
        int const pid = static_cast<int>(info.si_pid);
        bool tester = false;
        {
            std::lock_guard<std::mutex> guard(testers_lock);
            tester = testers.erase(pid) > 0;
            if (!tester && starts_under_way > 0) {
                left_one = true;
                break;
            }
        }
        int const status = reap(pid);
        if (tester)
            ended.push_back({ pid, status });
    }
    if (!left_one)
        return;
    // The child left for later may stand before testers that have ended.
    std::vector<int> known;
    {
        std::lock_guard<std::mutex> guard(testers_lock);
        known.assign(testers.begin(), testers.end());
    }
    for (int const pid : known) {
        int wait_status = 0;
        if (::waitpid(pid, &wait_status, WNOHANG) != pid)
            continue;
        {
            std::lock_guard<std::mutex> guard(testers_lock);
            testers.erase(pid);
        }
        ended.push_back({ pid, spawn_exit_status(wait_status) });
    }
}

} // namespace

void spawn_wait(
    spawn_clock::time_point const* deadline, std::vector<spawn_ended>& ended, bool until_interrupt)
{
    for (bool waited = false;; waited = true) {
        if (children_started.load())
            reap_ended(ended);
        if (waited || !ended.empty() || (until_interrupt && interrupted.load())) {
            wakes_seen = wakes.load();
            return;
        }
        struct timespec timeout { };
        struct timespec* limit = nullptr;
        if (deadline != nullptr) {
            auto const left = *deadline - spawn_clock::now();
            if (left <= spawn_clock::duration::zero()) {
                wakes_seen = wakes.load();
                return;
            }
            auto const ns = std::chrono::duration_cast<std::chrono::nanoseconds>(left).count();
            timeout.tv_sec = static_cast<time_t>(ns / 1000000000);
            timeout.tv_nsec = static_cast<long>(ns % 1000000000);
            limit = &timeout;
        }
        // A wake since the caller last looked at its work ends the wait at once.
        sleeping.store(true);
        if (wakes.load() != wakes_seen) {
            sleeping.store(false);
            wakes_seen = wakes.load();
            return;
        }
        // The signals are let in only here, so one that arrives at any
        // other moment is pending and ends this wait at once.
        struct pollfd wake {
            wake_pipe[0], POLLIN, 0
        };
        int const woken = ::ppoll(&wake, wake_pipe[0] >= 0 ? 1 : 0, limit, &wait_mask);
        sleeping.store(false);
        if (woken > 0) {
            char drain[64];
            while (::read(wake_pipe[0], drain, sizeof drain) > 0) { }
        }
    }
}

void spawn_wake()
{
    char const byte = 1;
    wakes.fetch_add(1);
    if (sleeping.load() && wake_pipe[1] >= 0)
        (void)!::write(wake_pipe[1], &byte, 1); // a full pipe already wakes the wait
}

void spawn_signal_group(int pid, int sig)
{
    if (pid > 0)
        (void)::kill(-pid, sig); // the group may be gone already
}

std::vector<int> spawn_descendants(std::vector<int> const& pids)
{
    std::map<int, int> const parents = process_parents();
    std::vector<int> roots = orphans(parents);
    std::set<int> found(roots.begin(), roots.end());
    roots.insert(roots.end(), pids.begin(), pids.end());
    for (int const below : descendants_of(parents, roots))
        found.insert(below);
    for (int const pid : pids)
        found.erase(pid);
    return std::vector<int>(found.begin(), found.end());
}

void spawn_signal_each(std::vector<int> const& pids, int sig)
{
    if (pids.empty())
        return;
    // Only what still descends from a tester or from this process: a pid
    // that has been reaped and reused belongs to someone else.
    std::map<int, int> const parents = process_parents();
    std::vector<int> roots = orphans(parents);
    {
        std::lock_guard<std::mutex> guard(testers_lock);
        roots.insert(roots.end(), testers.begin(), testers.end());
    }
    std::set<int> const ours = descendants_of(parents, roots);
    std::set<int> const orphan_set(roots.begin(), roots.end());
    for (int const pid : pids) {
        bool is_tester = false;
        {
            std::lock_guard<std::mutex> guard(testers_lock);
            is_tester = testers.count(pid) > 0;
        }
        if (!is_tester && (ours.count(pid) > 0 || orphan_set.count(pid) > 0))
            (void)::kill(pid, sig);
    }
}

void spawn_stop_orphans(std::chrono::milliseconds grace)
{
    auto const give_up = spawn_clock::now() + grace;
    int sig = SIGTERM;
    for (;;) {
        // No child at all, the usual case, needs no look at the processes.
        siginfo_t info {};
        if (::waitid(P_ALL, 0, &info, WEXITED | WNOHANG | WNOWAIT) != 0 && errno == ECHILD)
            return;
        std::map<int, int> const parents = process_parents();
        std::vector<int> const left = orphans(parents);
        std::vector<spawn_ended> ignored;
        if (left.empty()) {
            reap_ended(ignored);
            return;
        }
        if (sig == SIGTERM && spawn_clock::now() >= give_up)
            sig = SIGKILL;
        // What an orphan started goes with it.
        for (int const pid : left) {
            for (int const below : descendants_of(parents, { pid }))
                (void)::kill(below, sig);
            (void)::kill(pid, sig);
        }
        reap_ended(ignored);
        // Until a child ends or a signal comes, a few milliseconds at most:
        // an orphan's own children are left to this process as it ends.
        int const interrupts_before = interrupts.load();
        struct timespec const pause { 0, 10 * 1000 * 1000 };
        (void)::ppoll(nullptr, 0, &pause, signals_caught ? &wait_mask : nullptr);
        if (interrupts.load() != interrupts_before)
            sig = SIGKILL; // a signal while stopping ends the waiting
    }
}

void spawn_catch_signals()
{
    if (signals_caught)
        return;
    signals_caught = true;
    // Usually there is no child yet, which one call tells.
    siginfo_t info {};
    if (::waitid(P_ALL, 0, &info, WEXITED | WNOHANG | WNOWAIT) == 0) {
        int const self = static_cast<int>(::getpid());
        for (auto const& [pid, ppid] : process_parents()) {
            if (ppid == self)
                inherited.insert(pid);
        }
    }
    if (::pipe2(wake_pipe, O_NONBLOCK | O_CLOEXEC) != 0)
        wake_pipe[0] = wake_pipe[1] = -1;
    struct sigaction action { };
    action.sa_handler = note_signal;
    sigemptyset(&action.sa_mask);
    sigset_t caught;
    sigemptyset(&caught);
    for (int sig : { SIGINT, SIGTERM, SIGHUP, SIGCHLD }) {
        (void)::sigaction(sig, &action, nullptr);
        sigaddset(&caught, sig);
    }
    (void)::pthread_sigmask(SIG_BLOCK, &caught, &wait_mask);
    for (int sig : { SIGINT, SIGTERM, SIGHUP, SIGCHLD })
        sigdelset(&wait_mask, sig);
}

void spawn_watch_signals()
{
    if (!signals_caught || watcher_running || wake_pipe[1] < 0)
        return;
    // The watcher inherits the mask, with every caught signal blocked.
    sigset_t interrupting;
    sigemptyset(&interrupting);
    for (int sig : { SIGINT, SIGTERM, SIGHUP })
        sigaddset(&interrupting, sig);
    try {
        std::thread(watch_signals, interrupting).detach();
        watcher_running = true;
    } catch (std::system_error const&) {
        watcher_running = false;
    }
}

bool spawn_check_interrupt()
{
    if (interrupted.load(std::memory_order_relaxed))
        return true;
    if (!signals_caught || watcher_running)
        return false;
    sigset_t pending;
    sigemptyset(&pending);
    for (int sig : { SIGINT, SIGTERM, SIGHUP })
        sigaddset(&pending, sig);
    struct timespec const now {};
    int const sig = ::sigtimedwait(&pending, nullptr, &now);
    if (sig > 0)
        note_signal(sig);
    return interrupted.load();
}

std::atomic<bool> const* spawn_interrupt_flag()
{
    return &interrupted;
}

int spawn_interrupt_signal()
{
    return first_interrupt.load();
}

int spawn_interrupt_count()
{
    return interrupts.load();
}

bool spawn_wait_input(int fd)
{
    for (;;) {
        if (spawn_check_interrupt())
            return false;
        // The watcher's wake comes through the pipe.
        struct pollfd input[2] = { { fd, POLLIN, 0 }, { wake_pipe[0], POLLIN, 0 } };
        // The caught signals are let through only while waiting, as in spawn_wait.
        int const ready
            = ::ppoll(input, wake_pipe[0] >= 0 ? 2 : 1, nullptr, signals_caught ? &wait_mask : nullptr);
        if (ready > 0 && (input[1].revents & POLLIN) != 0) {
            // spawn_wait looks at the count of wakes, not at the pipe.
            char drain[64];
            while (::read(wake_pipe[0], drain, sizeof drain) > 0) { }
        }
        if (ready > 0 && input[0].revents != 0)
            return true;
        if (ready < 0 && errno != EINTR)
            return true; // the read that follows reports the error
    }
}
