#include "check/workers.h"

#include <chrono>
#include <system_error>

#include "run/platform.h"
#include "run/spawn.h"

// Under the lock: whether a job waits that no worker there is will take, and
// one more worker may be made; if so, counts it as made.
bool worker_pool::reserve()
{
    if (closing_ || queue_.size() <= idle_ + starting_ || made_ >= limit_)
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

// Does the work of job and tells the run it is done.
void worker_pool::run_job(worker_job& job)
{
    if (job.spawn && stopping_.load()) {
        // Stopping: no new tester starts, even one asked for before.
        job.pid = 0;
        job.status = -1;
    } else if (job.spawn) {
        job.pid = spawn_tester(job.command.c_str(), job.argument, job.pass_fd, job.status, job.short_of);
    } else {
        if (job.fd < 0)
            job.fd = platform_probe_at(job.dir_fd, job.name.c_str());
        if (job.fd < 0) {
            job.locked = true;
        } else {
            auto const start = spawn_clock::now();
            job.status = builtin_check(job.format, job.fd, job.limits);
            job.seconds = std::chrono::duration<double>(spawn_clock::now() - start).count();
            platform_close(job.fd);
        }
    }
    job.done.store(true, std::memory_order_release);
    spawn_wake();
}

void worker_pool::loop()
{
    bool first = true;
    for (;;) {
        int more = 0;
        std::shared_ptr<worker_job> job;
        {
            std::unique_lock<std::mutex> guard(lock_);
            if (first)
                --starting_;
            ++idle_;
            ready_.wait(guard, [this] { return !queue_.empty(); });
            --idle_;
            job = std::move(queue_.front());
            queue_.pop_front();
            // Starting a tester is short, and testers are best started from
            // many threads at once: a new worker given one first makes up to
            // two more workers while jobs wait for them, so that the pool
            // grows as a tree. A built-in test is long: its worker starts it
            // at once and leaves making workers to the thread that feeds them.
            if (job && job->spawn && first)
                while (more < 2 && reserve())
                    ++more;
            first = false;
        }
        if (!job)
            return;
        for (; more > 0; --more) {
            if (!make()) {
                // No thread to give now: the workers reserved after this one are not made either.
                unreserve(more - 1);
                break;
            }
        }
        run_job(*job);
    }
}

// Hands job to the workers; false, with the job taken back, when there is
// no worker and the system has no thread to give.
bool worker_pool::submit(std::shared_ptr<worker_job> const& job, int threads)
{
    bool want = false;
    {
        std::lock_guard<std::mutex> guard(lock_);
        limit_ = threads;
        queue_.push_back(job);
        // While workers for testers are being made, they make the ones still
        // wanted; a worker for built-in tests is made here.
        want = (starting_ == 0 || !queue_.back()->spawn) && reserve();
    }
    ready_.notify_one();
    if (want && !make()) {
        std::lock_guard<std::mutex> guard(lock_);
        if (made_ == 0) {
            for (auto i = queue_.begin(); i != queue_.end(); ++i) {
                if (*i == job) {
                    queue_.erase(i);
                    return false;
                }
            }
        }
    }
    return true;
}

void worker_pool::hand_over(std::shared_ptr<worker_job> const& job, int threads)
{
    if (!submit(job, threads))
        run_job(*job);
}

void worker_pool::shutdown()
{
    std::vector<std::thread> workers;
    {
        std::unique_lock<std::mutex> guard(lock_);
        if (made_ == 0)
            return;
        closing_ = true;
        for (int i = 0; i < made_; ++i)
            queue_.push_back(nullptr);
        ready_.notify_all();
        // A worker's maker lists it once its thread is made.
        listed_.wait(guard, [this] { return static_cast<int>(workers_.size()) == made_; });
        workers = std::move(workers_);
        workers_.clear();
    }
    for (std::thread& t : workers)
        t.join();
    std::lock_guard<std::mutex> guard(lock_);
    // An empty job is left over when a worker reserved at the end could not be made.
    queue_.clear();
    made_ = 0;
    closing_ = false;
}
