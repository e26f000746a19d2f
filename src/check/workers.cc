#include "check/workers.h"

#include <algorithm>
#include <chrono>
#include <system_error>

#include "run/platform.h"
#include "run/spawn.h"

namespace {

// The most built-in tests a worker takes at once. A worker takes a share of
// what waits, so that the others keep theirs, and no more than this, so
// that a run of small files ahead of a slow one holds nothing up for long.
constexpr std::size_t run_most = 16;

} // namespace

// Under the lock: whether waiting jobs are more than the workers there are
// to take them, and one more worker may be made; if so, counts it as made.
bool worker_pool::reserve(std::size_t waiting)
{
    if (closing_ || waiting <= idle_ + starting_ || made_ >= limit_)
        return false;
    ++made_;
    ++starting_;
    return true;
}

// Takes back count workers reserved and not made.
void worker_pool::unreserve(int count)
{
    if (count <= 0)
        return;
    {
        std::lock_guard<std::mutex> guard(lock_);
        made_ -= count;
        starting_ -= static_cast<std::size_t>(count);
    }
    listed_.notify_all();
}

// Makes a worker reserved; false when the system has no thread to give.
// Making a thread takes long enough to matter, so it is done outside the lock.
bool worker_pool::make()
{
    try {
        std::thread worker([this] { loop(); });
        {
            std::lock_guard<std::mutex> guard(lock_);
            workers_.push_back(std::move(worker));
        }
        listed_.notify_all();
        return true;
    } catch (std::system_error const&) {
        unreserve(1);
        return false;
    }
}

void worker_run_builtin(worker_job& job)
{
    if (job.fd < 0)
        job.fd = platform_probe_at(job.dir_fd, job.name.c_str());
    if (job.fd < 0) {
        job.locked = true;
        return;
    }
    auto const start = spawn_clock::now();
    // The time limit counts from here, not from the queue.
    job.limits.has_deadline = job.time_limit > 0;
    job.limits.deadline = start + std::chrono::seconds(job.time_limit);
    job.status = builtin_check(job.format, job.fd, job.limits);
    job.seconds = std::chrono::duration<double>(spawn_clock::now() - start).count();
    platform_close(job.fd);
    job.fd = -1;
}

// Wakes the waiting thread when it waits for job.
void worker_pool::ended(worker_job const& job)
{
    if (job.spawn || wake_any_.load() || awaited_.load() == &job)
        spawn_wake();
}

void worker_pool::run_builtin(worker_job& job)
{
    if (stopping_.load()) {
        // Stopping: a test not yet begun is not begun.
        platform_close(job.fd);
        job.fd = -1;
        job.status = builtin_stopped;
    } else {
        worker_run_builtin(job);
    }
    job.done.store(true);
    ended(job);
}

// Makes count workers reserved.
void worker_pool::make_reserved(int count)
{
    for (; count > 0; --count) {
        if (!make()) {
            // No thread to give now: the workers reserved after this one are not made either.
            unreserve(count - 1);
            return;
        }
    }
}

// Does the work of job and tells the run it is done.
void worker_pool::run_job(worker_job& job)
{
    if (!job.spawn) {
        run_builtin(job);
        return;
    }
    if (stopping_.load()) {
        // Stopping: no new tester starts, even one asked for before.
        job.pid = 0;
        job.status = -1;
    } else {
        job.pid = spawn_tester(job.command.c_str(), job.argument, job.pass_fd, job.status, job.short_of);
    }
    job.done.store(true);
    ended(job);
}

void worker_pool::loop()
{
    bool first = true;
    std::vector<std::shared_ptr<worker_job>> run;
    for (;;) {
        int more = 0;
        std::shared_ptr<worker_job> spawn;
        {
            std::unique_lock<std::mutex> guard(lock_);
            if (first)
                --starting_;
            ++idle_;
            ready_.wait(guard, [this] {
                return closing_ || !spawns_.empty() || (!tests_.empty() && testing_ + testers_ < limit_);
            });
            --idle_;
            if (!spawns_.empty()) {
                spawn = std::move(spawns_.front());
                spawns_.pop_front();
                // Starting a tester is short, and testers are best started
                // from many threads at once: a new worker given one first
                // makes up to two more workers while starts wait for them, so
                // that the pool grows as a tree.
                if (first)
                    while (more < 2 && reserve(spawns_.size()))
                        ++more;
            } else if (!tests_.empty() && testing_ + testers_ < limit_) {
                std::size_t const share = tests_.size() / (2 * static_cast<std::size_t>(limit_));
                std::size_t const take = std::clamp<std::size_t>(share, 1, run_most);
                for (std::size_t i = 0; i < take; ++i) {
                    run.push_back(std::move(tests_.front()));
                    tests_.pop_front();
                }
                ++testing_;
            } else {
                return; // closing, with nothing left to do
            }
            first = false;
        }
        make_reserved(more);
        if (spawn) {
            run_job(*spawn);
            continue;
        }
        for (auto& job : run)
            run_builtin(*job);
        run.clear();
        bool drained = false;
        bool waiting = false;
        {
            std::lock_guard<std::mutex> guard(lock_);
            --testing_;
            drained = testing_ == 0 && tests_.empty();
            // A worker held back by the count of tests at once may go on now.
            waiting = idle_ > 0 && !tests_.empty();
        }
        if (waiting)
            ready_.notify_one();
        if (drained)
            drained_.notify_all();
    }
}

void worker_pool::grow(std::size_t waiting)
{
    int wanted = 0;
    {
        std::lock_guard<std::mutex> guard(lock_);
        // Each worker reserved counts as starting, and so as taking one.
        while (reserve(waiting))
            ++wanted;
    }
    make_reserved(wanted);
}

void worker_pool::submit(int threads)
{
    if (batch_.empty())
        return;
    std::size_t waiting = 0;
    std::size_t wake = 0;
    bool all = false;
    {
        std::lock_guard<std::mutex> guard(lock_);
        limit_ = threads;
        for (auto& job : batch_)
            tests_.push_back(std::move(job));
        waiting = tests_.size();
        wake = std::min(idle_, batch_.size());
        all = wake == idle_;
    }
    batch_.clear();
    // As many idle workers as there are new tests, each taking its share.
    if (all && wake > 1)
        ready_.notify_all();
    else
        for (std::size_t i = 0; i < wake; ++i)
            ready_.notify_one();
    grow(waiting);
    bool none = false;
    {
        std::lock_guard<std::mutex> guard(lock_);
        none = made_ == 0;
    }
    if (!none)
        return;
    // No worker, and the system has no thread to give: the tests run here.
    for (;;) {
        std::shared_ptr<worker_job> job;
        {
            std::lock_guard<std::mutex> guard(lock_);
            if (tests_.empty())
                break;
            job = std::move(tests_.front());
            tests_.pop_front();
        }
        run_builtin(*job);
    }
}

void worker_pool::hand_over(std::shared_ptr<worker_job> const& job, int threads)
{
    bool want = false;
    {
        std::lock_guard<std::mutex> guard(lock_);
        limit_ = threads;
        spawns_.push_back(job);
        // While workers for testers are being made, they make the ones still wanted.
        want = starting_ == 0 && reserve(spawns_.size());
    }
    ready_.notify_one();
    if (!want || make())
        return;
    bool here = false;
    {
        std::lock_guard<std::mutex> guard(lock_);
        if (made_ == 0) {
            auto const found = std::find(spawns_.begin(), spawns_.end(), job);
            if (found != spawns_.end()) {
                spawns_.erase(found);
                here = true;
            }
        }
    }
    // No worker, and the system has no thread to give: it starts here.
    if (here)
        run_job(*job);
}

bool worker_pool::reserve_tester(int threads)
{
    std::lock_guard<std::mutex> guard(lock_);
    if (testing_ + testers_ >= threads)
        return false;
    ++testers_;
    return true;
}

bool worker_pool::has_room(int threads)
{
    std::lock_guard<std::mutex> guard(lock_);
    return testing_ + testers_ < threads;
}

void worker_pool::release_tester()
{
    bool waiting = false;
    {
        std::lock_guard<std::mutex> guard(lock_);
        --testers_;
        waiting = idle_ > 0 && !tests_.empty();
    }
    if (waiting)
        ready_.notify_one();
}

void worker_pool::drain()
{
    submit(limit_ > 0 ? limit_ : 1);
    std::unique_lock<std::mutex> guard(lock_);
    drained_.wait(guard, [this] { return testing_ == 0 && tests_.empty(); });
}

void worker_pool::shutdown()
{
    std::vector<std::thread> workers;
    {
        std::unique_lock<std::mutex> guard(lock_);
        if (made_ == 0)
            return;
        closing_ = true;
        ready_.notify_all();
        // A worker's maker lists it once its thread is made.
        listed_.wait(guard, [this] { return static_cast<int>(workers_.size()) == made_; });
        workers = std::move(workers_);
        workers_.clear();
    }
    for (std::thread& t : workers)
        t.join();
    std::lock_guard<std::mutex> guard(lock_);
    made_ = 0;
    closing_ = false;
}
