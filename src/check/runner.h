// What runs the tests of the window: the window asks for a test to start,
// waits for the next to end and, at an interrupt, stops them all. The real
// runner starts outside testers and hands built-in tests to the workers; the
// unit tests give the window one that ends tests in an order of their own.
#pragma once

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
};

class test_runner {
public:
    virtual ~test_runner() = default;

    enum class started {
        running, // its end comes from wait
        done, // it needed no tester: test.outcome and status are set
        held, // the system had nothing to give: start it again once a running test ends
    };

    /// Starts t.test.
    virtual started start(runner_test& t) = 0;

    /// Waits until a running test ends (or an interrupt arrives) and appends
    /// the tests that have ended, each with its outcome set or with again.
    virtual void wait(std::vector<runner_test*>& ended) = 0;

    /// Stops every running test and waits for them all to end.
    virtual void stop_all() = 0;

    /// True once the run is interrupted.
    [[nodiscard]] virtual bool interrupted() = 0;

    /// The signal that interrupted the run, or 0.
    [[nodiscard]] virtual int interrupt_signal() = 0;
};
