#include "check/jobs.h"

#include <atomic>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <csignal>
#include <cstdio>
#include <deque>
#include <memory>
#include <mutex>
#include <string>
#include <system_error>
#include <thread>
#include <vector>

#include "check/builtin/builtin.h"
#include "check/builtin/helpers.h"
#include "check/commands.h"
#include "report/log.h"
#include "report/screen.h"
#include "report/text.h"
#include "run/platform.h"
#include "run/settings.h"
#include "run/spawn.h"

namespace {

using std::chrono::duration;

constexpr auto stop_grace = std::chrono::seconds(2);

bool has_word(char const* command)
{
    for (; *command != '\0'; ++command) {
        if (!is_white(*command))
            return true;
    }
    return false;
}

// Work handed to a worker thread, shared by the worker and the window: a
// built-in test, or the start of an outside tester (starting processes from
// several threads at once is faster than from one).
struct builtin_job {
    bool spawn = false;             // true: start a tester; false: a built-in test
    builtin_format format = builtin_format::none;
    int fd = -1;                    // built-in: the probe's descriptor, or -1 for the worker to probe
    int dir_fd = -1;                // built-in probed by the worker: the listed directory
    std::string name;               // and the entry's name in it
    bool locked = false;            // the worker's probe found no regular file to open
    builtin_limits limits;
    std::string command;            // spawn: the test command
    std::string argument;           // spawn: its last word
    int pass_fd = -1;               // spawn: the listed directory
    int pid = 0;                    // spawn: the child, or 0 when nothing runs
    int status = 0;                 // the built-in's status, or the spawn's when nothing runs
    int short_of = 0; // spawn: EAGAIN or ENOMEM when the system had nothing to give
    double seconds = 0;
    std::atomic<bool> done {false};
};

std::atomic<bool> stop_builtins {false};

// The worker threads, which run built-in tests and start testers. The pool
// is made on first need and kept while the process lives; its threads are
// made as jobs wait and ended at the end of each run.
struct builtin_pool {
    std::mutex lock;
    std::condition_variable ready;
    std::deque<std::shared_ptr<builtin_job>> queue;
    std::vector<std::thread> workers;
    std::condition_variable listed; // a worker made is in workers
    std::size_t idle = 0;     // workers waiting for a job
    std::size_t starting = 0; // workers made that have not yet asked for a job
    int made = 0;             // workers made, running or not yet in workers
    int limit = 0;            // the most workers the run wants
    bool closing = false;     // the workers are being ended
};
builtin_pool* pool = nullptr;

void worker_loop();

// Under the lock: whether a job waits that no worker there is will take, and
// one more worker may be made; if so, counts it as made.
bool reserve_worker()
{
    if (pool->closing || pool->queue.size() <= pool->idle + pool->starting || pool->made >= pool->limit)
        return false;
    ++pool->made;
    ++pool->starting;
    return true;
}

// Takes back count workers reserved by reserve_worker and not made.
void unreserve_workers(int count)
{
    if (count <= 0)
        return;
    {
        std::lock_guard<std::mutex> guard(pool->lock);
        pool->made -= count;
        pool->starting -= static_cast<std::size_t>(count);
    }
    pool->listed.notify_all();
}

// Makes a worker reserved by reserve_worker; false when the system has no
// thread to give. Making a thread takes long enough to matter, so it is done
// outside the lock.
bool make_worker()
{
    try {
        std::thread worker(worker_loop);
        {
            std::lock_guard<std::mutex> guard(pool->lock);
            pool->workers.push_back(std::move(worker));
        }
        pool->listed.notify_all();
        return true;
    } catch (std::system_error const&) {
        unreserve_workers(1);
        return false;
    }
}

// Does the work of job and tells the window it is done.
void do_job(builtin_job& job)
{
    if (job.spawn && stop_builtins.load()) {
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
            job.seconds = duration<double>(spawn_clock::now() - start).count();
            platform_close(job.fd);
        }
    }
    job.done.store(true, std::memory_order_release);
    spawn_wake();
}

void worker_loop()
{
    bool first = true;
    for (;;) {
        int more = 0;
        std::shared_ptr<builtin_job> job;
        {
            std::unique_lock<std::mutex> guard(pool->lock);
            if (first)
                --pool->starting;
            ++pool->idle;
            pool->ready.wait(guard, [] { return !pool->queue.empty(); });
            --pool->idle;
            job = std::move(pool->queue.front());
            pool->queue.pop_front();
            // Starting a tester is short, and testers are best started from
            // many threads at once: a new worker given one first makes up to
            // two more workers while jobs wait for them, so that the pool
            // grows as a tree. A built-in test is long: its worker starts it
            // at once and leaves making workers to the thread that feeds them.
            if (job && job->spawn && first)
                while (more < 2 && reserve_worker())
                    ++more;
            first = false;
        }
        if (!job)
            return;
        for (; more > 0; --more) {
            if (!make_worker()) {
                // No thread to give now: the workers reserved after this one are not made either.
                unreserve_workers(more - 1);
                break;
            }
        }
        do_job(*job);
    }
}

// Hands job to the workers; false, with the job taken back, when there is
// no worker and the system has no thread to give.
bool submit(std::shared_ptr<builtin_job> const& job, int threads)
{
    if (pool == nullptr)
        pool = new builtin_pool;
    bool make = false;
    {
        std::lock_guard<std::mutex> guard(pool->lock);
        pool->limit = threads;
        pool->queue.push_back(job);
        // While workers for testers are being made, they make the ones still
        // wanted; a worker for built-in tests is made here.
        make = (pool->starting == 0 || !pool->queue.back()->spawn) && reserve_worker();
    }
    pool->ready.notify_one();
    if (make && !make_worker()) {
        std::lock_guard<std::mutex> guard(pool->lock);
        if (pool->made == 0) {
            for (auto i = pool->queue.begin(); i != pool->queue.end(); ++i) {
                if (*i == job) {
                    pool->queue.erase(i);
                    return false;
                }
            }
        }
    }
    return true;
}

// Hands job to the workers, or does it here when no worker can be made.
void hand_over(std::shared_ptr<builtin_job> const& job, int threads)
{
    if (!submit(job, threads))
        do_job(*job);
}

// Ends the workers (an empty job each) and waits for them.
void pool_shutdown()
{
    if (pool == nullptr)
        return;
    std::vector<std::thread> workers;
    {
        std::unique_lock<std::mutex> guard(pool->lock);
        pool->closing = true;
        for (int i = 0; i < pool->made; ++i)
            pool->queue.push_back(nullptr);
        pool->ready.notify_all();
        // A worker's maker lists it once its thread is made.
        pool->listed.wait(guard, [] { return static_cast<int>(pool->workers.size()) == pool->made; });
        workers = std::move(pool->workers);
        pool->workers.clear();
    }
    for (std::thread& t : workers)
        t.join();
    std::lock_guard<std::mutex> guard(pool->lock);
    // An empty job is left over when a worker reserved at the end could not be made.
    pool->queue.clear();
    pool->made = 0;
    pool->closing = false;
}

enum class slot_state { idle, running, done };

// One item of the window, with the test of the entry now prepared or running.
struct slot {
    window_item item;
    std::size_t next_type = 0; // index into item.types of the current test
    bool found_good = false;   // an earlier type found the entry good
    slot_state state = slot_state::idle;
    bool shown = false;        // the current test's Testing text is written
    entry_test test;
    int pid = 0;               // an outside tester's process
    std::string link;          // the plain link handed to it, if any
    bool check_identity = false; // no /proc: compare the file before and after
    platform_identity identity;
    std::shared_ptr<builtin_job> job;
    spawn_clock::time_point started;
    bool has_deadline = false;
    spawn_clock::time_point deadline; // the time limit, then the kill after the grace
    bool term_sent = false;
    std::vector<int> strays; // what the tester started, also outside its group, when it was stopped
    bool retry = false; // the tester could not start for lack of resources: start it again
};

slot_state state_of(std::unique_ptr<slot> const& s)
{
    return s->state;
}

template <typename Model>
slot_state state_of(Model const& m)
{
    return m.state;
}

// A symbolic link may name an entry listed before it: it starts only once
// every earlier entry has its verdict and removal, as one test at a time
// would see it.
bool waits_for_earlier(std::unique_ptr<slot> const& s, std::size_t index)
{
    return s->item.link && index > 0;
}

template <typename Model> bool waits_for_earlier(Model const&, std::size_t)
{
    return false;
}

// The window rules shared by the run and its plain-data model.
// The next slot to start: the first idle one while fewer than n run.
template <typename Slots>
long next_to_start(Slots const& slots, int running, int n)
{
    if (running >= n)
        return -1;
    for (std::size_t i = 0; i < slots.size(); ++i) {
        if (state_of(slots[i]) == slot_state::idle && !waits_for_earlier(slots[i], i))
            return static_cast<long>(i);
    }
    return -1;
}

struct window {
    int n = 1;
    std::size_t capacity = 1;
    std::deque<std::unique_ptr<slot>> slots;
    int running = 0;
    bool proc_fd = true;
    jobs_end end;
    bool stopping = false;
    std::vector<spawn_ended> unclaimed; // children reaped before their slot knew them
    std::vector<builtin_format> formats; // for each type, the built-in its command names
    // The first testers start on this thread, where no worker needs making;
    // once one has ended, the workers start the rest, so that a start held
    // up while the new process waits for a processor never holds up the
    // reaping and applying done here.
    bool first_ended = false;
    // A tester could not start for lack of processes or memory: no test
    // starts until a running one has ended.
    bool starts_held = false;
    // Since then testers start on this thread: a worker is one more task
    // under the user's process limit.
    bool start_here = false;
};

double elapsed(spawn_clock::time_point since)
{
    return duration<double>(spawn_clock::now() - since).count();
}

void finish(slot& s, test_outcome outcome, int status)
{
    s.test.outcome = outcome;
    s.test.status = status;
    s.state = slot_state::done;
}

void finish_status(slot& s, int status)
{
    finish(s, status == 0 ? test_outcome::good : test_outcome::bad, status);
}

// Stops the tester of s with sig: its process group, and whatever it
// started that left the group (which is left to this process as its parent ends).
void stop_tester(slot& s, int sig)
{
    std::vector<int> const now = spawn_descendants({ s.pid });
    s.strays.insert(s.strays.end(), now.begin(), now.end());
    spawn_signal_group(s.pid, sig);
    spawn_signal_each(s.strays, sig);
}

// A tester that could not be started: its status is the shell's answer.
// One that could not start for lack of resources is no verdict: it starts
// again once a running test has ended, and with none running the run ends.
void spawn_failed(window& w, slot& s, int status, int short_of, bool on_worker = false)
{
    --w.running;
    if (!s.link.empty())
        platform_drop_link(s.link);
    s.link.clear();
    s.pid = 0;
    if (short_of != 0 && !w.stopping) {
        w.start_here = true;
        // A start on a worker is tried once more here before anything waits.
        w.starts_held = !on_worker;
        if (w.running == 0 && !on_worker) {
            fail_run("cannot start a tester", short_of);
            finish(s, test_outcome::interrupted, status);
            return;
        }
        s.state = slot_state::idle;
        s.retry = true;
        return;
    }
    if (w.stopping)
        finish(s, test_outcome::interrupted, status);
    else
        finish_status(s, status);
}

// Prepares the slot's current test and starts it: probe, then the built-in
// or the outside tester. A test that needs no tester is done at once.
bool start(window& w, slot& s)
{
    entry_test& t = s.test;
    t.dir = s.item.dir;
    t.name = s.item.name;
    t.type = s.item.types[s.next_type];
    t.earlier_good = s.found_good;
    t.seconds = 0;
    t.withhold = false;
    // A test started again has its Testing text already.
    if (!s.retry)
        s.shown = false;
    s.retry = false;
    // One test at a time shows its Testing text before the test starts.
    if (w.n == 1 && !s.shown) {
        if (!show_testing(t))
            return false;
        s.shown = true;
    }
    archiver const& type = settings.archivers[t.type];
    builtin_format const format = w.formats[t.type];
    // Under -j n a built-in's worker opens the entry itself, sparing this
    // thread, which feeds every worker, the open of each file.
    int fd = -1;
    if (format == builtin_format::none || w.n == 1) {
        fd = platform_probe_at(t.dir->fd, t.name.c_str());
        if (fd < 0) {
            finish(s, test_outcome::locked, 0);
            return true;
        }
    }
    s.started = spawn_clock::now();
    s.has_deadline = extra.time_limit > 0;
    s.deadline = s.started + std::chrono::seconds(extra.time_limit);
    s.term_sent = false;
    if (format != builtin_format::none) {
        s.job = std::make_shared<builtin_job>();
        s.job->format = format;
        s.job->fd = fd;
        s.job->dir_fd = t.dir->fd;
        s.job->name = t.name;
        s.job->limits.has_deadline = s.has_deadline;
        s.job->limits.deadline = s.deadline;
        s.job->limits.stop = &stop_builtins;
        hand_over(s.job, w.n);
        s.state = slot_state::running;
        ++w.running;
        return true;
    }
    // A type without a command would make the shell run the archive itself.
    if (!has_word(type.command)) {
        platform_close(fd);
        finish_status(s, -1);
        return true;
    }
    // The tester reaches the entry through the directory that was listed,
    // so a directory renamed meanwhile cannot make it judge another file.
    std::string argument;
    int pass_fd = -1;
    s.check_identity = !w.proc_fd;
    if (w.proc_fd) {
        argument = "/proc/self/fd/" + std::to_string(spawn_passed_fd) + "/" + t.name;
        pass_fd = t.dir->fd;
    } else {
        argument = t.dir->shown + t.name;
        s.check_identity = platform_fd_identity(fd, s.identity);
    }
    platform_close(fd);
    // A tester would answer "not found" for such a path, which some report like damage.
    if (argument.size() > 4095) {
        finish_status(s, -1);
        return true;
    }
    s.link.clear();
    if (argument.find_first_of("*?[") != std::string::npos && !platform_plain_link(argument, t.name, s.link)) {
        s.link.clear();
        finish_status(s, -1);
        return true;
    }
    s.state = slot_state::running;
    ++w.running;
    if (w.n > 1 && w.first_ended && !w.start_here) {
        s.job = std::make_shared<builtin_job>();
        s.job->spawn = true;
        s.job->command = type.command;
        s.job->argument = s.link.empty() ? argument : s.link;
        s.job->pass_fd = pass_fd;
        hand_over(s.job, w.n);
        return true;
    }
    int status = -1;
    int short_of = 0;
    s.pid = spawn_tester(type.command, s.link.empty() ? argument : s.link, pass_fd, status, short_of);
    if (s.pid <= 0)
        spawn_failed(w, s, status, short_of);
    return true;
}

void tester_ended(window& w, slot& s, int status)
{
    --w.running;
    w.first_ended = true;
    w.starts_held = false;
    s.test.seconds = elapsed(s.started);
    if (!s.link.empty())
        platform_drop_link(s.link);
    if (s.term_sent) {
        // Whatever the tester started goes with it.
        stop_tester(s, SIGKILL);
        s.strays.clear();
        s.pid = 0;
        finish(s, w.stopping ? test_outcome::interrupted : test_outcome::timeout, status);
        return;
    }
    s.pid = 0;
    if (w.stopping) {
        finish(s, test_outcome::interrupted, status);
        return;
    }
    if (s.check_identity) {
        platform_identity now;
        if (!platform_path_identity(s.test.dir->shown + s.test.name, now) || !(now == s.identity))
            s.test.withhold = true;
    }
    finish_status(s, status);
}

void builtin_ended(window& w, slot& s)
{
    --w.running;
    w.starts_held = false;
    int const status = s.job->status;
    bool const locked = s.job->locked;
    s.test.seconds = s.job->seconds;
    s.job.reset();
    if (locked)
        finish(s, w.stopping ? test_outcome::interrupted : test_outcome::locked, 0);
    else if (status == builtin_timed_out)
        finish(s, test_outcome::timeout, 0);
    else if (status == builtin_stopped || w.stopping)
        finish(s, test_outcome::interrupted, 0);
    else
        finish_status(s, status);
}

// Reaps what has ended: children, built-in tests, and the time limits. A
// child can end before the worker that started it has told its pid: its end
// waits in unclaimed until then.
void collect(window& w, std::vector<spawn_ended> const& ended)
{
    for (spawn_ended const& e : ended)
        w.unclaimed.push_back(e);
    auto const now = spawn_clock::now();
    for (auto& s : w.slots) {
        if (s->state != slot_state::running || !s->job || !s->job->done.load(std::memory_order_acquire))
            continue;
        if (!s->job->spawn) {
            builtin_ended(w, *s);
            continue;
        }
        s->pid = s->job->pid;
        int const status = s->job->status;
        int const short_of = s->job->short_of;
        s->job.reset();
        if (s->pid <= 0) {
            spawn_failed(w, *s, status, short_of, true);
        } else if (w.stopping) {
            stop_tester(*s, SIGTERM);
            s->term_sent = true;
            s->has_deadline = true;
            s->deadline = now + stop_grace;
        }
    }
    for (std::size_t i = 0; i < w.unclaimed.size();) {
        bool claimed = false;
        for (auto& s : w.slots) {
            if (s->state == slot_state::running && !s->job && s->pid == w.unclaimed[i].pid) {
                tester_ended(w, *s, w.unclaimed[i].status);
                claimed = true;
                break;
            }
        }
        if (claimed)
            w.unclaimed.erase(w.unclaimed.begin() + static_cast<long>(i));
        else
            ++i;
    }
    for (auto& s : w.slots) {
        if (s->state != slot_state::running || s->job)
            continue;
        if (s->has_deadline && now >= s->deadline) {
            if (!s->term_sent) {
                stop_tester(*s, SIGTERM);
                s->term_sent = true;
                s->deadline = now + stop_grace;
            } else {
                stop_tester(*s, SIGKILL);
                s->has_deadline = false;
            }
        }
    }
}

void wait_once(window& w)
{
    spawn_clock::time_point nearest {};
    bool any = false;
    for (auto const& s : w.slots) {
        if (s->state == slot_state::running && !s->job && s->pid > 0 && s->has_deadline
            && (!any || s->deadline < nearest)) {
            nearest = s->deadline;
            any = true;
        }
    }
    std::vector<spawn_ended> ended;
    spawn_wait(any ? &nearest : nullptr, ended, !w.stopping);
    collect(w, ended);
}

// Stops every running test: TERM to each tester's group, KILL after the
// grace or at a second signal; built-in tests stop between blocks.
void stop_all(window& w)
{
    w.stopping = true;
    stop_builtins.store(true);
    int const signals_before = spawn_interrupt_count();
    auto const now = spawn_clock::now();
    // One look at the processes for all testers: what any of them started goes.
    std::vector<int> pids;
    for (auto const& s : w.slots) {
        if (s->state == slot_state::running && !s->job)
            pids.push_back(s->pid);
    }
    std::vector<int> const strays = spawn_descendants(pids);
    for (auto& s : w.slots) {
        if (s->state == slot_state::running && !s->job) {
            s->strays = strays;
            spawn_signal_group(s->pid, SIGTERM);
            s->term_sent = true;
            s->has_deadline = true;
            s->deadline = now + stop_grace;
        }
    }
    spawn_signal_each(strays, SIGTERM);
    while (w.running > 0) {
        wait_once(w);
        if (spawn_interrupt_count() > signals_before && signals_before > 0) {
            for (auto& s : w.slots) {
                if (s->state == slot_state::running && !s->job) {
                    spawn_signal_group(s->pid, SIGKILL);
                    spawn_signal_each(s->strays, SIGKILL);
                }
            }
        }
    }
}

// Applies the head's item when it is ready. Returns false when nothing was
// applied; sets w.stopping through a failed write.
bool apply_head(window& w)
{
    // After an interrupt nothing more is written, the walk's own lines included.
    if (w.slots.empty() || spawn_check_interrupt())
        return false;
    slot& h = *w.slots.front();
    switch (h.item.what) {
    case window_item::kind::line: {
        std::string const text = h.item.text;
        w.slots.pop_front();
        return show_line(text);
    }
    case window_item::kind::dir_error:
        jobs_report_dir_error(h.item.text, h.item.error);
        w.end.dir_skipped = true;
        w.slots.pop_front();
        return true;
    case window_item::kind::notice:
        screen_before_error();
        std::fputs(h.item.text.c_str(), stderr);
        w.end.path_refused = true;
        w.slots.pop_front();
        return true;
    case window_item::kind::entry:
        break;
    }
    if (h.state != slot_state::done)
        return false;
    if (!apply_verdict(h.test, h.shown))
        return false;
    if (h.test.outcome == test_outcome::good)
        h.found_good = true;
    if (++h.next_type < h.item.types.size()) {
        h.state = slot_state::idle;
        h.test = entry_test {};
        h.shown = false;
    } else {
        w.slots.pop_front();
    }
    return true;
}

} // namespace

std::size_t jobs_window_size(int n)
{
    return n <= 1 ? 1 : static_cast<std::size_t>(4 * n + 16);
}

jobs_end jobs_run(window_source& source)
{
    window w;
    w.n = extra.jobs == 0 ? platform_processors() : extra.jobs;
    helpers_set_threads(w.n);
    w.capacity = jobs_window_size(w.n);
    w.proc_fd = platform_proc_fd_works();
    note_own_files();
    for (std::int16_t i = 0; i < settings.archiver_count; ++i)
        w.formats.push_back(command_builtin(settings.archivers[i].command));
    bool source_done = false;
    for (;;) {
        if (spawn_check_interrupt() || output_failure().failed)
            break;
        while (!source_done && w.slots.size() < w.capacity) {
            auto s = std::make_unique<slot>();
            if (!source.next(s->item)) {
                source_done = true;
                break;
            }
            // An entry that no type tests needs no place in the window.
            if (s->item.what == window_item::kind::entry && s->item.types.empty())
                continue;
            // A line of the walk's own has nothing to run: it waits, done, for its turn.
            if (s->item.what != window_item::kind::entry)
                s->state = slot_state::done;
            w.slots.push_back(std::move(s));
        }
        bool progress = false;
        while (apply_head(w))
            progress = true;
        if (output_failure().failed || spawn_check_interrupt())
            break;
        if (w.slots.empty() && source_done)
            break;
        for (long i; !w.starts_held && (i = next_to_start(w.slots, w.running, w.n)) >= 0;) {
            if (!start(w, *w.slots[static_cast<std::size_t>(i)]))
                break;
            progress = true;
        }
        if (output_failure().failed)
            break;
        if (!progress && w.running > 0)
            wait_once(w);
    }
    w.end.interrupt = spawn_interrupt_signal();
    if (w.running > 0 || w.end.interrupt != 0)
        stop_all(w);
    // One test at a time: the entry whose Testing text stands gets its line.
    if (w.end.interrupt != 0 && !output_failure().failed && !w.slots.empty()) {
        slot& h = *w.slots.front();
        if (h.item.what == window_item::kind::entry && h.shown) {
            h.test.outcome = test_outcome::interrupted;
            (void)apply_verdict(h.test, true);
        }
    }
    pool_shutdown();
    // Nothing a tester started outlives the run.
    spawn_stop_orphans(stop_grace);
    w.slots.clear();
    w.end.output = output_failure();
    return w.end;
}

std::vector<int> jobs_apply_order(int count, int n, std::vector<int> const& end_order)
{
    // The window's rules over plain data: test i ends at the end_order
    // position given for it, the head is applied as soon as it is done.
    struct model {
        slot_state state = slot_state::idle;
        int number = 0;
    };
    std::deque<model> slots;
    std::vector<int> applied;
    std::size_t const capacity = jobs_window_size(n);
    int next = 0;
    int running = 0;
    std::vector<bool> ended(end_order.size(), false);
    while (static_cast<int>(applied.size()) < count) {
        while (next < count && slots.size() < capacity)
            slots.push_back({slot_state::idle, next++});
        while (!slots.empty() && slots.front().state == slot_state::done) {
            applied.push_back(slots.front().number);
            slots.pop_front();
        }
        bool started = false;
        for (long i; (i = next_to_start(slots, running, n)) >= 0; started = true) {
            slots[static_cast<std::size_t>(i)].state = slot_state::running;
            ++running;
        }
        if (started || (!slots.empty() && slots.front().state == slot_state::done) || (next < count && slots.size() < capacity))
            continue;
        // The next test to end is the first of end_order that runs now; a
        // test named before it has started ends once it runs.
        bool found = false;
        for (std::size_t e = 0; e < end_order.size() && !found; ++e) {
            if (ended[e])
                continue;
            for (model& m : slots) {
                if (m.number == end_order[e] && m.state == slot_state::running) {
                    m.state = slot_state::done;
                    --running;
                    ended[e] = true;
                    found = true;
                    break;
                }
            }
        }
        if (!found)
            break; // an order that leaves a running test without an end
    }
    return applied;
}

void jobs_report_dir_error(std::string const& path, int error)
{
    screen_before_error();
    std::fprintf(stderr, "%s: %s\n", shown_name(path).c_str(), platform_error_text(error));
}
