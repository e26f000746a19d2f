#include "check/jobs.h"

#include <cstdio>
#include <deque>
#include <memory>
#include <string>
#include <vector>

#include "check/builtin/helpers.h"
#include "check/commands.h"
#include "check/tester_runner.h"
#include "report/screen.h"
#include "report/text.h"
#include "run/platform.h"
#include "run/settings.h"

namespace {

// Items listed and not yet reported beyond the n tests running. The head of
// the window holds back every verdict after it: with four more items listed
// for each test running, the other n - 1 go on testing while a slow head
// takes several times as long as its neighbours; the sixteen more leave room
// for the walk's own lines and for entries no test is started for yet
// (a link waiting for the entries before it, the next type under -E). A few
// times n keeps the memory of a run bounded whatever the tree.
constexpr std::size_t window_items_per_test = 4;
constexpr std::size_t window_items_extra = 16;

enum class slot_state { idle, running, done };

// One item of the window, with its entry's current test.
struct slot {
    window_item item;
    std::size_t next_type = 0; // index into item.types of the current test
    bool found_good = false; // an earlier type found the entry good
    slot_state state = slot_state::idle;
    bool shown = false; // the current test's Testing text is written
    bool retry = false; // the test is to start again: its Testing text stands
    runner_test run;
};

struct window {
    window(test_runner& r, window_output& o)
        : runner(r)
        , out(o)
    {
    }
    test_runner& runner;
    window_output& out;
    int n = 1;
    std::size_t capacity = 1;
    std::deque<std::unique_ptr<slot>> slots;
    int running = 0;
    // A test could not start for lack of processes or memory: no test
    // starts until a running one has ended.
    bool starts_held = false;
    jobs_end end;
    std::vector<runner_test*> ended;
};

// The next slot to start: the first idle one while fewer than n run. A
// symbolic link may name an entry listed before it: it starts only once
// every earlier entry has its verdict and removal, as one test at a time
// would see it.
slot* next_to_start(window& w)
{
    if (w.running >= w.n || w.starts_held)
        return nullptr;
    for (std::size_t i = 0; i < w.slots.size(); ++i) {
        slot& s = *w.slots[i];
        if (s.state == slot_state::idle && !(s.item.link && i > 0))
            return &s;
    }
    return nullptr;
}

// Starts the slot's current test. Returns false when a write failed.
bool start(window& w, slot& s)
{
    entry_test& t = s.run.test;
    t.dir = s.item.dir;
    t.name = s.item.name;
    t.type = s.item.types[s.next_type];
    t.earlier_good = s.found_good;
    t.seconds = 0;
    t.withhold = false;
    s.run.again = false;
    // A test started again has its Testing text already.
    if (!s.retry)
        s.shown = false;
    s.retry = false;
    // In a window of one the test started is the one to be written next:
    // its Testing text comes before the test.
    if (w.capacity == 1 && !s.shown) {
        if (!w.out.testing(t))
            return false;
        s.shown = true;
    }
    switch (w.runner.start(s.run)) {
    case test_runner::started::running:
        s.state = slot_state::running;
        ++w.running;
        break;
    case test_runner::started::done:
        s.state = slot_state::done;
        break;
    case test_runner::started::held:
        s.retry = true;
        w.starts_held = true;
        break;
    }
    return true;
}

// Waits for the next tests to end and marks their slots.
void wait_next(window& w)
{
    w.ended.clear();
    w.runner.wait(w.ended);
    for (runner_test* r : w.ended) {
        for (auto& s : w.slots) {
            if (&s->run != r)
                continue;
            --w.running;
            w.starts_held = false;
            if (r->again)
                s->retry = true;
            s->state = r->again ? slot_state::idle : slot_state::done;
            break;
        }
    }
}

// Applies the head's item when it is ready. Returns false when nothing was
// applied or a write failed.
bool apply_head(window& w)
{
    // After an interrupt nothing more is written, the walk's own lines included.
    if (w.slots.empty() || w.runner.interrupted())
        return false;
    slot& h = *w.slots.front();
    switch (h.item.what) {
    case window_item::kind::line: {
        std::string const text = h.item.text;
        w.slots.pop_front();
        return w.out.line(text);
    }
    case window_item::kind::dir_error:
        w.out.dir_error(h.item.text, h.item.error);
        w.end.dir_skipped = true;
        w.slots.pop_front();
        return true;
    case window_item::kind::notice:
        w.out.notice(h.item.text);
        w.end.path_refused = true;
        w.slots.pop_front();
        return true;
    case window_item::kind::entry:
        break;
    }
    if (h.state != slot_state::done)
        return false;
    if (!w.out.verdict(h.run.test, h.shown))
        return false;
    if (h.run.test.outcome == test_outcome::good)
        h.found_good = true;
    if (++h.next_type < h.item.types.size()) {
        h.state = slot_state::idle;
        h.run.test = entry_test {};
        h.shown = false;
    } else {
        w.slots.pop_front();
    }
    return true;
}

// The window's writes as the run makes them.
class run_output final : public window_output {
public:
    bool testing(entry_test const& test) override
    {
        return show_testing(test);
    }
    bool verdict(entry_test const& test, bool shown) override
    {
        return apply_verdict(test, shown);
    }
    bool line(std::string const& text) override
    {
        return show_line(text);
    }
    void dir_error(std::string const& path, int error) override
    {
        jobs_report_dir_error(path, error);
    }
    void notice(std::string const& text) override
    {
        screen_before_error();
        std::fputs(text.c_str(), stderr);
    }
    bool failed() override
    {
        return output_failure().failed;
    }
};

} // namespace

std::size_t jobs_window_size(int n)
{
    // One test at a time is a window of one.
    if (n <= 1)
        return 1;
    return window_items_per_test * static_cast<std::size_t>(n) + window_items_extra;
}

jobs_end jobs_run(window_source& source, test_runner& runner, window_output& out, int n)
{
    window w(runner, out);
    w.n = n < 1 ? 1 : n;
    w.capacity = jobs_window_size(w.n);
    bool source_done = false;
    for (;;) {
        if (runner.interrupted() || out.failed())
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
        if (out.failed() || runner.interrupted())
            break;
        if (w.slots.empty() && source_done)
            break;
        for (slot* s; (s = next_to_start(w)) != nullptr;) {
            if (!start(w, *s))
                break;
            progress = true;
        }
        if (out.failed())
            break;
        if (!progress && w.running > 0)
            wait_next(w);
    }
    w.end.interrupt = runner.interrupt_signal();
    if (w.running > 0 || w.end.interrupt != 0)
        runner.stop_all();
    // The entry whose Testing text stands gets its line.
    if (w.end.interrupt != 0 && !out.failed() && !w.slots.empty()) {
        slot& h = *w.slots.front();
        if (h.item.what == window_item::kind::entry && h.shown) {
            h.run.test.outcome = test_outcome::interrupted;
            (void)out.verdict(h.run.test, true);
        }
    }
    return w.end;
}

jobs_end jobs_run(window_source& source)
{
    int const n = extra.jobs == 0 ? platform_processors() : extra.jobs;
    helpers_set_threads(n);
    note_own_files();
    std::vector<builtin_format> formats;
    for (std::int16_t i = 0; i < settings.archiver_count; ++i)
        formats.push_back(command_builtin(settings.archivers[i].command));
    jobs_end end;
    {
        tester_runner runner(n, std::move(formats));
        run_output out;
        end = jobs_run(source, runner, out, n);
    }
    end.output = output_failure();
    return end;
}

void jobs_report_dir_error(std::string const& path, int error)
{
    screen_before_error();
    std::fprintf(stderr, "%s: %s\n", shown_name(path).c_str(), platform_error_text(error));
}
