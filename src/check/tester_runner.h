// The runner of a real run: outside testers started here or by the workers,
// built-in tests on the workers (one test at a time: here, with no hand-off),
// their ends reaped, the time limit and the interrupt carried out.
#pragma once

#include <memory>
#include <vector>

#include "check/builtin/builtin.h"
#include "check/runner.h"
#include "check/workers.h"

class tester_runner final : public test_runner {
public:
    /// Up to n tests at once; formats: for each archive type, the built-in
    /// its command names.
    tester_runner(int n, std::vector<builtin_format> formats);
    ~tester_runner() override;

    [[nodiscard]] bool queues(std::int16_t type) override;
    started start(runner_test& t) override;
    void submit() override;
    [[nodiscard]] bool ended_now(runner_test& t) override;
    void wait(std::vector<runner_test*>& ended, runner_test* awaited, bool any) override;
    void stop_all() override;
    [[nodiscard]] bool interrupted() override;
    [[nodiscard]] int interrupt_signal() override;

private:
    started spawn_failed(runner_test& t, int status, int short_of, bool on_worker);
    void tester_ended(runner_test& t, int status);
    void builtin_ended(runner_test& t, worker_job const& job);
    void collect(std::vector<spawn_ended> const& reaped);
    void wait_once();
    void ended(runner_test& t);

    int n_;
    bool proc_fd_;
    std::vector<builtin_format> formats_;
    worker_pool pool_;
    std::vector<runner_test*> running_; // the outside testers
    std::size_t unsubmitted_ = 0; // built-in tests queued since the last submit
    std::vector<runner_test*>* ended_ = nullptr; // where wait gathers the ends
    std::vector<spawn_ended> reaped_;
    std::vector<spawn_ended> unclaimed_; // children reaped before their test knew them
    bool stopping_ = false;
    // The first testers start on this thread, where no worker needs making;
    // once one has ended, the workers start the rest, so that a start held
    // up while the new process waits for a processor never holds up the
    // reaping and applying done here.
    bool first_ended_ = false;
    // A tester could not start for lack of processes or memory: since then
    // testers start on this thread, as a worker is one more task under the
    // user's process limit.
    bool start_here_ = false;
};
