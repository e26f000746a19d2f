#include "check/tester_runner.h"

#include <algorithm>
#include <chrono>
#include <csignal>
#include <utility>

#include "check/prepare.h"
#include "run/settings.h"

namespace {

using std::chrono::duration;

constexpr auto stop_grace = std::chrono::seconds(2);

void finish(runner_test& t, test_outcome outcome, int status)
{
    t.test.outcome = outcome;
    t.test.status = status;
    t.again = false;
}

void finish_status(runner_test& t, int status)
{
    finish(t, status == 0 ? test_outcome::good : test_outcome::bad, status);
}

// Stops the tester of t with sig: its process group, and whatever it
// started that left the group (which is left to this process as its parent ends).
void stop_tester(tester_state& r, int sig)
{
    std::vector<int> const now = spawn_descendants({ r.pid });
    r.strays.insert(r.strays.end(), now.begin(), now.end());
    spawn_signal_group(r.pid, sig);
    spawn_signal_each(r.strays, sig);
}

} // namespace

tester_runner::tester_runner(int n, std::vector<builtin_format> formats)
    : n_(n)
    , proc_fd_(platform_proc_fd_works())
    , formats_(std::move(formats))
{
    running_.reserve(static_cast<std::size_t>(n));
    // Built-in tests look at the interrupt often, and the one at a time
    // runs here: they want it noted as it comes.
    if (std::find_if(
            formats_.begin(), formats_.end(), [](builtin_format f) { return f != builtin_format::none; })
        != formats_.end())
        spawn_watch_signals();
}

tester_runner::~tester_runner()
{
    pool_.shutdown();
    // Nothing a tester started outlives the run.
    spawn_stop_orphans(stop_grace);
}

bool tester_runner::interrupted()
{
    return spawn_check_interrupt();
}

int tester_runner::interrupt_signal()
{
    return spawn_interrupt_signal();
}

// Takes t, an outside tester, off the running tests and hands it to the window.
void tester_runner::ended(runner_test& t)
{
    running_.erase(std::find(running_.begin(), running_.end(), &t));
    pool_.release_tester();
    if (ended_ != nullptr)
        ended_->push_back(&t);
}

bool tester_runner::queues(std::int16_t type)
{
    return n_ > 1 && formats_[static_cast<std::size_t>(type)] != builtin_format::none;
}

// A tester that could not be started: its status is the shell's answer.
// One that could not start for lack of resources is no verdict: it starts
// again once a running test has ended, and with none running the run ends.
test_runner::started tester_runner::spawn_failed(runner_test& t, int status, int short_of, bool on_worker)
{
    tester_state& r = t.run;
    if (!r.link.empty())
        platform_drop_link(r.link);
    r.link.clear();
    r.pid = 0;
    if (short_of != 0 && !stopping_) {
        start_here_ = true;
        // Only the end of an outside tester gives back a process.
        if (running_.empty() && !on_worker) {
            fail_run("cannot start a tester", short_of);
            finish(t, test_outcome::interrupted, status);
            return started::done;
        }
        // A start on a worker is tried once more here before anything waits.
        t.again = true;
        return started::held;
    }
    if (stopping_)
        finish(t, test_outcome::interrupted, status);
    else
        finish_status(t, status);
    return started::done;
}

// Prepares the test and starts it: the built-in queued for the workers (one
// test at a time: run here), or the outside tester here or on a worker. A
// test that needs no tester is done at once.
test_runner::started tester_runner::start(runner_test& t)
{
    entry_test& e = t.test;
    tester_state& r = t.run;
    archiver const& type = settings.archivers[e.type];
    builtin_format const format = formats_[static_cast<std::size_t>(e.type)];
    // With several tests at once a built-in's worker opens the entry itself,
    // sparing this thread, which feeds every worker, the open of each file.
    bool const outside = format == builtin_format::none;
    if (outside && !pool_.reserve_tester(n_))
        return started::full;
    prepared_test p = prepare_test(e, type.command, format, n_ == 1, proc_fd_);
    if (outside && p.what != prepared_test::kind::tester)
        pool_.release_tester();
    switch (p.what) {
    case prepared_test::kind::locked:
        finish(t, test_outcome::locked, 0);
        return started::done;
    case prepared_test::kind::failed:
        finish_status(t, -1);
        return started::done;
    case prepared_test::kind::builtin:
    case prepared_test::kind::tester:
        break;
    }
    // One test at a time: the built-in test runs on this thread, as the
    // only test there is, and sees an interrupt as it comes.
    if (p.what == prepared_test::kind::builtin && n_ == 1) {
        worker_job job;
        job.format = format;
        job.fd = p.fd;
        job.time_limit = extra.time_limit;
        job.limits.stop = spawn_interrupt_flag();
        worker_run_builtin(job);
        builtin_ended(t, job);
        return started::done;
    }
    r.started = spawn_clock::now();
    r.has_deadline = extra.time_limit > 0;
    r.deadline = r.started + std::chrono::seconds(extra.time_limit);
    r.term_sent = false;
    r.check_identity = p.check_identity;
    r.identity = p.identity;
    r.link = std::move(p.link);
    if (p.what == prepared_test::kind::builtin) {
        r.job = std::make_shared<worker_job>();
        r.job->format = format;
        r.job->fd = p.fd;
        r.job->dir_fd = e.dir->fd;
        r.job->name = e.name;
        r.job->time_limit = extra.time_limit;
        r.job->limits.stop = pool_.stop_flag();
        pool_.queue(r.job);
        // The workers get the tests in runs; a long run of starts is handed
        // over as it goes, so that they need not wait for its end.
        if (++unsubmitted_ >= 64)
            submit();
        return started::queued;
    }
    running_.push_back(&t);
    if (n_ > 1 && first_ended_ && !start_here_) {
        r.job = std::make_shared<worker_job>();
        r.job->spawn = true;
        r.job->command = type.command;
        r.job->argument = std::move(p.argument);
        r.job->pass_fd = p.pass_fd;
        pool_.hand_over(r.job, n_);
        return started::running;
    }
    int status = -1;
    int short_of = 0;
    r.pid = spawn_tester(type.command, p.argument, p.pass_fd, status, short_of);
    if (r.pid > 0)
        return started::running;
    running_.pop_back();
    pool_.release_tester();
    return spawn_failed(t, status, short_of, false);
}

void tester_runner::submit()
{
    unsubmitted_ = 0;
    pool_.submit(n_);
}

bool tester_runner::ended_now(runner_test& t)
{
    std::shared_ptr<worker_job> const& job = t.run.job;
    if (!job || job->spawn || !job->done.load())
        return false;
    builtin_ended(t, *job);
    t.run.job.reset();
    return true;
}

void tester_runner::tester_ended(runner_test& t, int status)
{
    tester_state& r = t.run;
    first_ended_ = true;
    t.test.seconds = duration<double>(spawn_clock::now() - r.started).count();
    if (!r.link.empty())
        platform_drop_link(r.link);
    r.link.clear();
    if (r.term_sent) {
        // Whatever the tester started goes with it.
        stop_tester(r, SIGKILL);
        r.strays.clear();
        r.pid = 0;
        finish(t, stopping_ ? test_outcome::interrupted : test_outcome::timeout, status);
        return;
    }
    r.pid = 0;
    if (stopping_) {
        finish(t, test_outcome::interrupted, status);
        return;
    }
    if (r.check_identity) {
        platform_identity now;
        if (!platform_path_identity(t.test.dir->shown + t.test.name, now) || !(now == r.identity))
            t.test.withhold = true;
    }
    finish_status(t, status);
}

void tester_runner::builtin_ended(runner_test& t, worker_job const& job)
{
    int const status = job.status;
    t.test.seconds = job.seconds;
    if (job.locked)
        finish(t, stopping_ ? test_outcome::interrupted : test_outcome::locked, 0);
    else if (status == builtin_timed_out)
        finish(t, test_outcome::timeout, 0);
    else if (status == builtin_stopped || stopping_)
        finish(t, test_outcome::interrupted, 0);
    else
        finish_status(t, status);
}

// Reaps what has ended among the outside testers, and carries out their
// time limits (a built-in test keeps its own). A child can end before the
// worker that started it has told its pid: its end waits in unclaimed_
// until then.
void tester_runner::collect(std::vector<spawn_ended> const& reaped)
{
    unclaimed_.insert(unclaimed_.end(), reaped.begin(), reaped.end());
    auto const now = spawn_clock::now();
    for (std::size_t i = 0; i < running_.size();) {
        runner_test& t = *running_[i];
        tester_state& r = t.run;
        if (!r.job || !r.job->done.load(std::memory_order_acquire)) {
            ++i;
            continue;
        }
        r.pid = r.job->pid;
        int const status = r.job->status;
        int const short_of = r.job->short_of;
        r.job.reset();
        if (r.pid <= 0) {
            (void)spawn_failed(t, status, short_of, true);
            ended(t);
            continue;
        }
        if (stopping_) {
            stop_tester(r, SIGTERM);
            r.term_sent = true;
            r.has_deadline = true;
            r.deadline = now + stop_grace;
        }
        ++i;
    }
    for (std::size_t i = 0; i < unclaimed_.size();) {
        auto const found = std::find_if(running_.begin(), running_.end(),
            [&](runner_test const* t) { return !t->run.job && t->run.pid == unclaimed_[i].pid; });
        if (found != running_.end()) {
            runner_test& t = **found;
            tester_ended(t, unclaimed_[i].status);
            ended(t);
            unclaimed_.erase(unclaimed_.begin() + static_cast<long>(i));
        } else {
            ++i;
        }
    }
    for (runner_test* t : running_) {
        tester_state& r = t->run;
        if (r.job || !r.has_deadline || now < r.deadline)
            continue;
        if (!r.term_sent) {
            stop_tester(r, SIGTERM);
            r.term_sent = true;
            r.deadline = now + stop_grace;
        } else {
            stop_tester(r, SIGKILL);
            r.has_deadline = false;
        }
    }
}

void tester_runner::wait_once()
{
    spawn_clock::time_point nearest {};
    bool any = false;
    for (runner_test const* t : running_) {
        tester_state const& r = t->run;
        if (!r.job && r.pid > 0 && r.has_deadline && (!any || r.deadline < nearest)) {
            nearest = r.deadline;
            any = true;
        }
    }
    reaped_.clear();
    spawn_wait(any ? &nearest : nullptr, reaped_, !stopping_);
    collect(reaped_);
}

void tester_runner::wait(std::vector<runner_test*>& ended, runner_test* awaited, bool any)
{
    submit();
    worker_job const* job = nullptr;
    if (awaited != nullptr && awaited->run.job && !awaited->run.job->spawn)
        job = awaited->run.job.get();
    pool_.await(job, any);
    // Looked at after the workers were told: an end before it is seen here.
    if ((job != nullptr && job->done.load()) || (any && pool_.has_room(n_)))
        return;
    ended_ = &ended;
    wait_once();
    ended_ = nullptr;
}

// Stops every running test: TERM to each tester's group, KILL after the
// grace or at a second signal; built-in tests stop between blocks.
void tester_runner::stop_all()
{
    stopping_ = true;
    pool_.stop();
    int const signals_before = spawn_interrupt_count();
    auto const now = spawn_clock::now();
    // One look at the processes for all testers: what any of them started goes.
    std::vector<int> pids;
    for (runner_test const* t : running_) {
        if (!t->run.job)
            pids.push_back(t->run.pid);
    }
    std::vector<int> const strays = spawn_descendants(pids);
    for (runner_test* t : running_) {
        tester_state& r = t->run;
        if (r.job)
            continue;
        r.strays = strays;
        spawn_signal_group(r.pid, SIGTERM);
        r.term_sent = true;
        r.has_deadline = true;
        r.deadline = now + stop_grace;
    }
    spawn_signal_each(strays, SIGTERM);
    submit();
    while (!running_.empty()) {
        wait_once();
        if (spawn_interrupt_count() > signals_before && signals_before > 0) {
            for (runner_test const* t : running_) {
                if (!t->run.job) {
                    spawn_signal_group(t->run.pid, SIGKILL);
                    spawn_signal_each(t->run.strays, SIGKILL);
                }
            }
        }
    }
    // Built-in tests not yet begun end at once, running ones between blocks.
    pool_.drain();
}
