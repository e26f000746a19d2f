// The worker threads of a run: they run built-in tests and start outside
// testers (starting processes from several threads at once is faster than
// from one). Made as jobs wait, ended at the end of the run.
//
// Built-in tests are queued in the order they are handed over and taken by
// the workers in runs, several at a time when many wait, so that a
// collection of small files costs no hand-off per file. A worker wakes the
// thread that applies verdicts only for the test it waits for, not for each.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <deque>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "check/builtin/builtin.h"

/// Work handed to a worker, shared by the worker and the thread that handed
/// it over: a built-in test, or the start of an outside tester.
struct worker_job {
    bool spawn = false; // true: start a tester; false: a built-in test
    builtin_format format = builtin_format::none;
    int fd = -1; // built-in: the probe's descriptor, or -1 for the worker to probe
    int dir_fd = -1; // built-in probed by the worker: the listed directory
    std::string name; // and the entry's name in it
    bool locked = false; // the worker's probe found no regular file to open
    int time_limit = 0; // built-in: seconds from the test's start, 0 for none
    builtin_limits limits; // built-in: the limits, the deadline set as the test starts
    std::string command; // spawn: the test command
    std::string argument; // spawn: its last word
    int pass_fd = -1; // spawn: the listed directory
    int pid = 0; // spawn: the child, or 0 when nothing runs
    int status = 0; // the built-in's status, or the spawn's when nothing runs
    int short_of = 0; // spawn: EAGAIN or ENOMEM when the system had nothing to give
    double seconds = 0;
    std::atomic<bool> done { false }; // set when the work is done
};

/// Runs the built-in test of job on the calling thread: the probe when the
/// job has no descriptor yet (locked when it finds no regular file), then
/// the check, its time limit counted from now, and the close.
void worker_run_builtin(worker_job& job);

/// The workers of one run.
class worker_pool {
public:
    worker_pool() = default;
    worker_pool(worker_pool const&) = delete;
    worker_pool& operator=(worker_pool const&) = delete;
    ~worker_pool()
    {
        shutdown();
    }

    /// Hands the start of a tester to the workers, with at most threads of
    /// them, or does it on this thread when no worker can be made. Its end
    /// always wakes spawn_wait.
    void hand_over(std::shared_ptr<worker_job> const& job, int threads);

    /// Queues a built-in test; the workers see it at the next submit.
    void queue(std::shared_ptr<worker_job> job)
    {
        batch_.push_back(std::move(job));
    }

    /// Hands the queued built-in tests to the workers, with at most threads
    /// of them (and of them and outside testers together), or runs them on
    /// this thread when no worker can be made.
    void submit(int threads);

    /// The built-in test whose end wakes spawn_wait (null: none), or, with
    /// any, every end. Look at the job's done after this, before sleeping.
    void await(worker_job const* job, bool any)
    {
        wake_any_.store(any);
        awaited_.store(job);
    }

    /// Counts an outside tester as running, when fewer than threads tests
    /// (built-in tests at work and outside testers) run; false when not.
    [[nodiscard]] bool reserve_tester(int threads);

    /// Whether fewer than threads tests run now.
    [[nodiscard]] bool has_room(int threads);

    /// Counts an outside tester as ended.
    void release_tester();

    /// From now on no tester starts, even one handed over before, built-in
    /// tests not yet begun end as stopped and running ones stop between blocks.
    void stop()
    {
        stopping_.store(true);
    }

    /// The flag that stop sets, for a built-in test's limits.
    [[nodiscard]] std::atomic<bool> const* stop_flag() const
    {
        return &stopping_;
    }

    /// Waits until every built-in test handed over is done.
    void drain();

    /// Ends the workers, each once its job is done, and waits for them.
    void shutdown();

private:
    void loop();
    void run_job(worker_job& job);
    void run_builtin(worker_job& job);
    void ended(worker_job const& job);
    bool reserve(std::size_t waiting);
    void unreserve(int count);
    bool make();
    void make_reserved(int count);
    void grow(std::size_t waiting);

    std::atomic<bool> stopping_ { false };
    std::atomic<worker_job const*> awaited_ { nullptr };
    std::atomic<bool> wake_any_ { true };
    std::vector<std::shared_ptr<worker_job>> batch_; // queued, not yet submitted: this thread's own
    std::mutex lock_;
    std::condition_variable ready_;
    std::condition_variable drained_;
    std::deque<std::shared_ptr<worker_job>> spawns_; // tester starts, taken first
    std::deque<std::shared_ptr<worker_job>> tests_; // built-in tests in the order handed over
    std::vector<std::thread> workers_;
    std::condition_variable listed_; // a worker made is in workers_
    std::size_t idle_ = 0; // workers waiting for a job
    std::size_t starting_ = 0; // workers made that have not yet asked for a job
    int made_ = 0; // workers made, running or not yet in workers_
    int limit_ = 0; // the most workers the run wants, and tests at once
    int testing_ = 0; // workers at work on built-in tests
    int testers_ = 0; // outside testers counted as running
    bool closing_ = false; // the workers are being ended
};
