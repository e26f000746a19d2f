// The child executor: starting testers, waiting for whichever ends first,
// stopping a tester's process group, and the interrupt flag. It knows
// argument vectors, pids and deadlines, nothing of archives.
#pragma once

#include <atomic>
#include <chrono>
#include <string>
#include <vector>

using spawn_clock = std::chrono::steady_clock;

/// The descriptor at which a started child finds the directory passed to it.
constexpr int spawn_passed_fd = 3;

/// The path by which a started child reaches name in the directory passed
/// to it, so that a directory renamed meanwhile cannot swap the file.
[[nodiscard]] std::string spawn_passed_path(std::string const& name);

/// Starts argv with standard input and both output streams on the null
/// device, in the starting directory, in a session and process group of its
/// own, with default signal dispositions and an empty signal mask. pass_fd
/// (or -1) appears in the child as spawn_passed_fd. With search, argv[0] is
/// looked up along PATH. Returns the pid, or -1 with error set to the
/// spawn's error number.
[[nodiscard]] int spawn_start(std::vector<std::string> const& argv, bool search, int pass_fd, int& error);

/// Starts the tester command with argument as its last word: directly when
/// the command needs no shell, else through the command interpreter.
/// Returns the pid, or 0 when nothing runs, with status set as a shell
/// reports it (127 not found, 126 not executable) or -1 when no interpreter
/// starts. short_of is set to EAGAIN or ENOMEM when the system had no
/// process or memory to give (then no verdict can be made), else to 0.
/// The pid is known as a tester's to spawn_wait until it is reaped.
[[nodiscard]] int spawn_tester(
    char const* command, std::string const& argument, int pass_fd, int& status, int& short_of);

/// Waits for the child pid and returns its status. Only while no other
/// child runs (the checks before the run, the unit tests).
[[nodiscard]] int spawn_wait_for(int pid);

/// Starts argv as spawn_start does and waits for it. Returns its status, or -1.
[[nodiscard]] int spawn_run(std::vector<std::string> const& argv);

/// Maps a wait status to the tester's status: the exit code, or 128+N for signal N.
[[nodiscard]] int spawn_exit_status(int wait_status);

/// A child that has ended and been reaped.
struct spawn_ended {
    int pid;
    int status; // as spawn_exit_status maps it
};

/// Waits until a child ends, a signal arrives, spawn_wake is called or the
/// deadline (null: none) passes, and reaps every tester that has ended into
/// ended. A descendant of a tester that was left to this process (which is
/// the subreaper of its testers' descendants) is reaped too, but is no
/// tester and never in ended. With until_interrupt it returns at once after
/// an interrupt. Needs spawn_catch_signals first.
void spawn_wait(
    spawn_clock::time_point const* deadline, std::vector<spawn_ended>& ended, bool until_interrupt = true);

/// True once an interrupting signal has been received, also one still
/// pending while the signals are blocked.
[[nodiscard]] bool spawn_check_interrupt();

/// The flag that an interrupting signal sets, for a built-in test's limits:
/// a test on the thread that waits sees the interrupt while it decodes.
[[nodiscard]] std::atomic<bool> const* spawn_interrupt_flag();

/// Wakes spawn_wait; safe from any thread.
void spawn_wake();

/// Sends sig to the process group of the child pid (its own session).
void spawn_signal_group(int pid, int sig);

/// The processes descended from the testers pids now, also those that left
/// their sessions, and the processes left to this one by testers (orphans)
/// with theirs.
[[nodiscard]] std::vector<int> spawn_descendants(std::vector<int> const& pids);

/// Sends sig to each of pids that is still a descendant of a tester or an
/// orphan left to this process (a pid reused since is left alone).
void spawn_signal_each(std::vector<int> const& pids, int sig);

/// Stops every orphan left to this process by its testers: SIGTERM, SIGKILL
/// after grace, and reaps them. Only once no tester runs.
void spawn_stop_orphans(std::chrono::milliseconds grace);

/// Installs handlers that only note SIGINT, SIGTERM, SIGHUP and SIGCHLD,
/// and blocks these signals everywhere but inside spawn_wait. Notes the
/// children the process already has, which are never taken for testers'
/// descendants. Call it before any tester starts.
void spawn_catch_signals();

/// From now on a thread of its own takes the interrupting signals, so that
/// spawn_check_interrupt and spawn_interrupt_flag see one at once and at no
/// cost. It is one more thread under the user's process limit, so only a
/// run that checks in process asks for it; without a thread to give, a look
/// asks the system. Call it after spawn_catch_signals.
void spawn_watch_signals();

/// The first interrupting signal received (SIGINT, SIGTERM or SIGHUP), or 0.
[[nodiscard]] int spawn_interrupt_signal();

/// How many interrupting signals have been received.
[[nodiscard]] int spawn_interrupt_count();

/// Waits until fd has input (or its end, or an error) and returns true, or
/// until an interrupt arrives and returns false. Children that end meanwhile
/// are reaped by the next spawn_wait.
[[nodiscard]] bool spawn_wait_input(int fd);
