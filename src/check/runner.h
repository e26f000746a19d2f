// What runs the tests of the window: the window asks for a test to start,
// waits for tests to end and, at an interrupt, stops them all. The real
// runner starts outside testers and queues built-in tests for the workers
// (or, one test at a time, runs them on the window's own thread); the unit
// tests give the window one that ends tests in an order of their own.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "check/archive.h"
#include "run/platform.h"
#include "run/spawn.h"

struct worker_job;

/// What the real runner keeps of a running test.
struct tester_state {
    int pid = 0; // an outside tester's process
    std::string link; // the plain link handed to it, if any
    bool check_identity = false; // no /proc: compare the file before and after
    platform_identity identity;
    std::shared_ptr<worker_job> job;
    spawn_clock::time_point started;
    bool has_deadline = false;
    spawn_clock::time_point deadline; // the time limit, then the kill after the grace
    bool term_sent = false;
    std::vector<int> strays; // what the tester started, also outside its group, when it was stopped
};

/// One test as the window hands it to a runner.
struct runner_test {
    entry_test test; // the window fills dir, name, type and earlier_good; the runner the rest
    bool again = false; // ended without a verdict: the system had nothing to give, start it again
    tester_state run; // the real runner's part
    void* owner = nullptr; // the window's place for the test
};

class test_runner {
public:
    virtual ~test_runner() = default;

    enum class started {
        running, // one of the n at once: its end comes from wait
        queued, // queued to run beside those: its end is seen by ended_now
        done, // it is over (it needed no tester, or ran here): test.outcome and status are set
        held, // the system had nothing to give: start it again once a running test ends
        full, // no room now for one more: start it again once a test has ended
    };

    /// Whether a test of type would be queued rather than running, so
    /// that it may start while n tests run.
    [[nodiscard]] virtual bool queues(std::int16_t type) = 0;

    /// Starts t.test.
    virtual started start(runner_test& t) = 0;

    /// Hands the tests queued since the last call to what runs them.
    virtual void submit() { }

    /// True, with t's outcome set, when the queued test t has ended.
    [[nodiscard]] virtual bool ended_now(runner_test& t) = 0;

    /// Waits until a running test ends, the queued test awaited (or null)
    /// ends, with any every queued test's end, or an interrupt arrives, and
    /// appends the running tests that have ended, each with its outcome set
    /// or with again. It may return with nothing ended.
    virtual void wait(std::vector<runner_test*>& ended, runner_test* awaited, bool any) = 0;

    /// Stops every running test and waits for them all to end.
    virtual void stop_all() = 0;

    /// True once the run is interrupted.
    [[nodiscard]] virtual bool interrupted() = 0;

    /// The signal that interrupted the run, or 0.
    [[nodiscard]] virtual int interrupt_signal() = 0;
};
