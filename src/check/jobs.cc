#include "check/jobs.h"

#include <algorithm>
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

// Items listed and not yet reported, beyond the tests running: the head of
// the window holds back every verdict after it, and the others go on
// testing meanwhile. A few times n items, with sixteen more for the walk's
// own lines and for entries no test is started for yet (a link waiting for
// the entries before it, the next type under -E), whatever the tree; and
// beyond them the rest of the directory being listed, up to
// window_listing_items more, so that a slow test holds up none of the
// small files listed beside it. An item is a few hundred bytes, so the
// window stays within a few MiB.
constexpr std::size_t window_items_per_test = 4;
constexpr std::size_t window_items_extra = 16;
constexpr std::size_t window_listing_items = 4096;

// The thread that applies verdicts sleeps until the test this many places
// after the head has ended (or the head, once those after it have), so that
// it wakes once for a run of verdicts, not once for each.
constexpr std::size_t window_wake_run = 64;

enum class slot_state {
    idle, // no test running: not started yet, or to start again
    running, // one of the n tests at once
    queued, // queued beside them
    done, // its verdict is ready to be written
};

// One item of the window, with its entry's current test.
struct slot {
    window_item item;
    std::size_t next_type = 0; // index into item.types of the current test
    bool found_good = false; // an earlier type found the entry good
    slot_state state = slot_state::idle;
    bool shown = false; // the current test's Testing text is written
    bool retry = false; // the test is to start again: its Testing text stands
    bool ends_dir = false; // the last entry of its directory in the window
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
    std::size_t capacity = 1; // items from any directory
    std::size_t listing_capacity = 1; // with the rest of the directory being listed
    std::size_t max_dirs = 1; // directories with entries in the window, each holding a descriptor
    std::deque<std::unique_ptr<slot>> slots;
    std::size_t fresh = 0; // the first slot no test was started for, as far as known
    std::size_t fresh_queued = 0; // the same among the slots whose test would be queued
    std::vector<slot*> retries; // slots whose test is to start again
    std::unique_ptr<slot> pending; // listed, waiting for room in the window
    listed_dir const* last_dir = nullptr; // the directory of the last entry let in
    slot* last_entry = nullptr; // that entry, while it is in the window
    std::size_t dirs = 0;
    int running = 0; // tests among the n at once
    int queued = 0; // tests queued beside them
    // A test could not start for lack of processes or memory: no test
    // starts until a running one has ended.
    bool starts_held = false;
    // A test found no room beside the tests at work: the next end of any wakes.
    bool room_wanted = false;
    jobs_end end;
    std::vector<runner_test*> ended;
};

// Lets s into the window, behind every item listed before it.
void admit(window& w, std::unique_ptr<slot> s)
{
    if (s->item.what == window_item::kind::entry) {
        if (s->item.dir.get() != w.last_dir) {
            ++w.dirs;
            if (w.last_entry != nullptr)
                w.last_entry->ends_dir = true;
            w.last_dir = s->item.dir.get();
        }
        w.last_entry = s.get();
    }
    s->run.owner = s.get();
    w.slots.push_back(std::move(s));
}

// Lists items into the window while there is room: up to capacity items,
// and up to listing_capacity while they come from the directory of the
// last entry, with at most max_dirs directories held.
void fill(window& w, window_source& source, bool& source_done)
{
    while (!source_done) {
        if (!w.pending) {
            // The walk is asked for the next item only when it could come
            // in: the next may open a directory of its own.
            if (w.slots.size() >= w.listing_capacity || w.dirs >= w.max_dirs)
                break;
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
            w.pending = std::move(s);
        }
        window_item const& item = w.pending->item;
        bool const new_dir = item.what == window_item::kind::entry && item.dir.get() != w.last_dir;
        std::size_t const size = w.slots.size();
        if (size >= w.capacity && (new_dir || size >= w.listing_capacity))
            break;
        admit(w, std::move(w.pending));
    }
}

// Takes the head off the window.
void pop_head(window& w)
{
    slot* const h = w.slots.front().get();
    if (h->item.what == window_item::kind::entry && (h->ends_dir || h == w.last_entry))
        --w.dirs;
    if (h == w.last_entry) {
        w.last_entry = nullptr;
        w.last_dir = nullptr;
    }
    w.slots.pop_front();
    if (w.fresh > 0)
        --w.fresh;
    if (w.fresh_queued > 0)
        --w.fresh_queued;
}

// Whether s has a test that could start now: a symbolic link only at the head.
bool startable(slot const& s, std::size_t index)
{
    return s.item.what == window_item::kind::entry && s.state == slot_state::idle
        && !(s.item.link && index > 0);
}

// The next slot to start. The head's turn has come: a symbolic link may
// name an entry listed before it, so it starts only once every earlier
// entry has its verdict and removal, as one test at a time would see it;
// the next type of an entry starts there too. Then the tests to start
// again, then the first never started.
slot* next_to_start(window& w, bool only_queued)
{
    if (w.starts_held || w.slots.empty())
        return nullptr;
    auto const fits
        = [&](slot const& s) { return !only_queued || w.runner.queues(s.item.types[s.next_type]); };
    slot& h = *w.slots.front();
    if (startable(h, 0) && fits(h))
        return &h;
    for (slot* s : w.retries) {
        if (s->state == slot_state::idle && !s->item.link && fits(*s))
            return s;
    }
    // While n tests run, only a test that is queued may start: past those
    // that wait for room.
    std::size_t& cursor = only_queued ? w.fresh_queued : w.fresh;
    for (; cursor < w.slots.size(); ++cursor) {
        slot& s = *w.slots[cursor];
        if (!startable(s, cursor))
            continue;
        if (fits(s))
            return &s;
    }
    return nullptr;
}

enum class start_result { started, no_room, write_failed };

// Marks s's test to start again, its Testing text kept.
void start_again(window& w, slot& s)
{
    s.retry = true;
    if (std::find(w.retries.begin(), w.retries.end(), &s) == w.retries.end())
        w.retries.push_back(&s);
}

// Starts the slot's current test.
start_result start(window& w, slot& s)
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
            return start_result::write_failed;
        s.shown = true;
    }
    switch (w.runner.start(s.run)) {
    case test_runner::started::running:
        s.state = slot_state::running;
        ++w.running;
        break;
    case test_runner::started::queued:
        s.state = slot_state::queued;
        ++w.queued;
        break;
    case test_runner::started::done:
        s.state = slot_state::done;
        break;
    case test_runner::started::held:
        w.starts_held = true;
        start_again(w, s);
        return start_result::started;
    case test_runner::started::full:
        s.retry = true;
        w.room_wanted = true;
        return start_result::no_room;
    }
    std::erase(w.retries, &s);
    return start_result::started;
}

// Marks a queued slot done when its test has ended.
bool poll(window& w, slot& s)
{
    if (s.state != slot_state::queued || !w.runner.ended_now(s.run))
        return false;
    s.state = slot_state::done;
    --w.queued;
    return true;
}

// Waits for tests to end and marks their slots.
void wait_next(window& w)
{
    // The queued test to wake for: the furthest not yet ended within a run
    // after the head, or else the head.
    runner_test* awaited = nullptr;
    std::size_t const last = std::min(w.slots.size(), window_wake_run + 1);
    for (std::size_t i = last; i-- > 0;) {
        slot& s = *w.slots[i];
        if (s.state == slot_state::queued && !poll(w, s)) {
            awaited = &s.run;
            break;
        }
    }
    if (!w.slots.empty() && w.slots.front()->state == slot_state::done)
        return; // found ended while looking
    w.ended.clear();
    w.runner.wait(w.ended, awaited, w.room_wanted);
    w.room_wanted = false;
    for (runner_test* r : w.ended) {
        slot& s = *static_cast<slot*>(r->owner);
        --w.running;
        w.starts_held = false;
        if (r->again)
            start_again(w, s);
        s.state = r->again ? slot_state::idle : slot_state::done;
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
        pop_head(w);
        return w.out.line(text);
    }
    case window_item::kind::dir_error:
        w.out.dir_error(h.item.text, h.item.error);
        w.end.dir_skipped = true;
        pop_head(w);
        return true;
    case window_item::kind::notice:
        w.out.notice(h.item.text);
        w.end.path_refused = true;
        pop_head(w);
        return true;
    case window_item::kind::entry:
        break;
    }
    (void)poll(w, h);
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
        pop_head(w);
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
    return window_items_per_test * static_cast<std::size_t>(n) + window_items_extra + window_listing_items;
}

std::size_t jobs_window_dirs(int n)
{
    if (n <= 1)
        return 1;
    // Half the descriptors for the directories, the rest for the run's own
    // files, a descriptor for each test running and what testers open.
    long const spare = static_cast<long>(platform_descriptor_limit() / 2) - 2L * n - 16;
    long const most = static_cast<long>(window_items_per_test) * n + static_cast<long>(window_items_extra);
    return static_cast<std::size_t>(std::clamp(spare, 1L, most));
}

jobs_end jobs_run(window_source& source, test_runner& runner, window_output& out, int n)
{
    window w(runner, out);
    w.n = n < 1 ? 1 : n;
    w.listing_capacity = jobs_window_size(w.n);
    w.capacity = w.n == 1 ? 1 : window_items_per_test * static_cast<std::size_t>(w.n) + window_items_extra;
    w.max_dirs = jobs_window_dirs(w.n);
    bool source_done = false;
    for (;;) {
        if (runner.interrupted() || out.failed())
            break;
        fill(w, source, source_done);
        bool progress = false;
        while (apply_head(w))
            progress = true;
        if (out.failed() || runner.interrupted())
            break;
        if (w.slots.empty() && source_done && !w.pending)
            break;
        bool write_failed = false;
        for (slot* s; (s = next_to_start(w, w.running >= w.n)) != nullptr;) {
            start_result const r = start(w, *s);
            if (r == start_result::write_failed)
                write_failed = true;
            if (r != start_result::started)
                break;
            progress = true;
        }
        runner.submit();
        if (write_failed || out.failed())
            break;
        if (!progress && (w.running > 0 || w.queued > 0))
            wait_next(w);
    }
    w.end.interrupt = runner.interrupt_signal();
    if (w.running > 0 || w.queued > 0 || w.end.interrupt != 0)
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
