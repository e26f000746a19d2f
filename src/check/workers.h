// The worker threads of a run: they run built-in tests and start outside
// testers (starting processes from several threads at once is faster than
// from one). Made as jobs wait, ended at the end of the run.
#pragma once

#include <atomic>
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
    builtin_limits limits;
    std::string command; // spawn: the test command
    std::string argument; // spawn: its last word
    int pass_fd = -1; // spawn: the listed directory
    int pid = 0; // spawn: the child, or 0 when nothing runs
    int status = 0; // the built-in's status, or the spawn's when nothing runs
    int short_of = 0; // spawn: EAGAIN or ENOMEM when the system had nothing to give
    double seconds = 0;
    std::atomic<bool> done { false }; // set, then spawn_wake, when the work is done
};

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

    /// Hands job to the workers, with at most threads of them, or does it
    /// on this thread when no worker can be made.
    void hand_over(std::shared_ptr<worker_job> const& job, int threads);

    /// From now on no tester starts, even one handed over before, and
    /// built-in tests stop between blocks.
    void stop()
    {
        stopping_.store(true);
    }

    /// The flag that stop sets, for a built-in test's limits.
    [[nodiscard]] std::atomic<bool> const* stop_flag() const
    {
        return &stopping_;
    }

    /// Ends the workers, each once its job is done, and waits for them.
    void shutdown();

private:
    void loop();
    void run_job(worker_job& job);
    bool submit(std::shared_ptr<worker_job> const& job, int threads);
    bool reserve();
    void unreserve(int count);
    bool make();

    std::atomic<bool> stopping_ { false };
    std::mutex lock_;
    std::condition_variable ready_;
    std::deque<std::shared_ptr<worker_job>> queue_;
    std::vector<std::thread> workers_;
    std::condition_variable listed_; // a worker made is in workers_
    std::size_t idle_ = 0; // workers waiting for a job
    std::size_t starting_ = 0; // workers made that have not yet asked for a job
    int made_ = 0; // workers made, running or not yet in workers_
    int limit_ = 0; // the most workers the run wants
    bool closing_ = false; // the workers are being ended
};
