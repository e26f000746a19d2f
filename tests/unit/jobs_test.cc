#include "check/jobs.h"

#include <gtest/gtest.h>

#include <sys/resource.h>

#include <algorithm>
#include <cstddef>
#include <map>
#include <memory>
#include <string>
#include <vector>

namespace {

// What the walk yields to the window in a test: set before each run.
std::vector<window_item> walk;
std::size_t walked = 0;
std::size_t pulled = 0; // items handed to the window so far
// The directories of the entries handed to the window and not yet written,
// with their count of such entries, and the most of them at once.
std::map<listed_dir const*, int> dirs_held;
std::size_t most_dirs = 0;

// The walk of a test: the items set in walk, one after another.
struct scripted_walk : window_source {
    bool next(window_item& item) override
    {
        if (walked >= walk.size())
            return false;
        item = walk[walked++];
        ++pulled;
        if (item.what == window_item::kind::entry) {
            ++dirs_held[item.dir.get()];
            most_dirs = std::max(most_dirs, dirs_held.size());
        }
        return true;
    }
};

std::shared_ptr<listed_dir> const listed = std::make_shared<listed_dir>();

window_item entry(std::string name, std::vector<std::int16_t> types = { 0 }, bool link = false)
{
    window_item item;
    item.dir = listed;
    item.name = std::move(name);
    item.types = std::move(types);
    item.link = link;
    return item;
}

window_item line(std::string text)
{
    window_item item;
    item.what = window_item::kind::line;
    item.text = std::move(text);
    return item;
}

window_item dir_error(std::string path)
{
    window_item item;
    item.what = window_item::kind::dir_error;
    item.text = std::move(path);
    item.error = 13;
    return item;
}

// The name of a test in the record: the entry, and its type after a slash
// when it is not the first.
std::string test_name(entry_test const& t)
{
    return t.type == 0 ? t.name : t.name + "/" + std::to_string(t.type);
}

// Everything the window asks of its runner and writes, in order.
struct record {
    std::vector<std::string> events;
    std::size_t verdicts = 0;
};

constexpr std::int16_t fake_queued_type = 10;

// Writes nothing: notes each write in the record, and how far the walk ran
// ahead of the verdicts.
class record_output final : public window_output {
public:
    explicit record_output(record& r)
        : r_(r)
    {
    }
    bool testing(entry_test const& test) override
    {
        r_.events.push_back("testing " + test_name(test));
        return true;
    }
    bool verdict(entry_test const& test, bool shown) override
    {
        static char const* const outcomes[] = { "good", "bad", "locked", "timeout", "interrupted" };
        r_.events.push_back(std::string(shown ? "verdict " : "testing+verdict ") + test_name(test) + " "
            + outcomes[static_cast<int>(test.outcome)]);
        ++r_.verdicts;
        most_ahead = std::max(most_ahead, pulled - r_.verdicts);
        // The entry leaves the window after its last type.
        if (test.type == 0 || test.type == fake_queued_type) {
            auto const held = dirs_held.find(test.dir.get());
            if (held != dirs_held.end() && --held->second == 0)
                dirs_held.erase(held);
        }
        return true;
    }
    bool line(std::string const& text) override
    {
        r_.events.push_back("line " + text);
        ++r_.verdicts;
        return true;
    }
    void dir_error(std::string const& path, int) override
    {
        r_.events.push_back("dir error " + path);
        ++r_.verdicts;
    }
    void notice(std::string const& text) override
    {
        r_.events.push_back("notice " + text);
    }
    bool failed() override
    {
        return false;
    }

    std::size_t most_ahead = 0; // items listed and not written, at most

private:
    record& r_;
};

// Ends tests in the order of a script: each wait ends the first test of the
// script that runs, a test named before it has started ends once it runs.
// A name ending in "!" ends its test bad, "*" is an interrupt, "+" makes the
// next start find the system short of processes. A test whose name is not
// in the script never ends. Tests of type queued_type and above are queued
// (as built-in tests are beside the n at once): the window learns of their
// end by asking.
class fake_runner final : public test_runner {
public:
    fake_runner(record& r, std::vector<std::string> script)
        : r_(r)
        , script_(std::move(script))
    {
    }

    started start(runner_test& t) override
    {
        std::string const name = test_name(t.test);
        if (short_next_) {
            short_next_ = false;
            r_.events.push_back("held " + name);
            return started::held;
        }
        r_.events.push_back("start " + name + (t.test.earlier_good ? " after good" : ""));
        running_.push_back(&t);
        if (queues(t.test.type)) {
            ++queued_;
            most_queued = std::max(most_queued, queued_);
            return started::queued;
        }
        most_running = std::max(most_running, running_.size() - queued_);
        return started::running;
    }

    bool queues(std::int16_t type) override
    {
        return type >= queued_type;
    }

    bool ended_now(runner_test& t) override
    {
        auto const found = std::find(finished_.begin(), finished_.end(), &t);
        if (found == finished_.end())
            return false;
        finished_.erase(found);
        return true;
    }

    void wait(std::vector<runner_test*>& ended, runner_test*, bool) override
    {
        EXPECT_FALSE(running_.empty());
        for (std::size_t i = 0; i < script_.size(); ++i) {
            std::string step = script_[i];
            if (step == "*" || step == "+") {
                script_.erase(script_.begin() + static_cast<long>(i));
                if (step == "*")
                    interrupt_ = true;
                else
                    short_next_ = true;
                return;
            }
            bool const bad = step.back() == '!';
            if (bad)
                step.pop_back();
            for (auto t = running_.begin(); t != running_.end(); ++t) {
                if (test_name((*t)->test) != step)
                    continue;
                (*t)->test.outcome = bad ? test_outcome::bad : test_outcome::good;
                (*t)->test.status = bad ? 2 : 0;
                r_.events.push_back("end " + step);
                if (queues((*t)->test.type)) {
                    --queued_;
                    finished_.push_back(*t);
                } else {
                    ended.push_back(*t);
                }
                running_.erase(t);
                script_.erase(script_.begin() + static_cast<long>(i));
                return;
            }
        }
        ADD_FAILURE() << "the window waits for a test the script never ends";
        interrupt_ = true;
    }

    void stop_all() override
    {
        r_.events.push_back("stop " + std::to_string(running_.size()));
        for (runner_test* t : running_)
            t->test.outcome = test_outcome::interrupted;
        running_.clear();
        queued_ = 0;
    }

    bool interrupted() override
    {
        return interrupt_;
    }
    int interrupt_signal() override
    {
        return interrupt_ ? 2 : 0;
    }

    static constexpr std::int16_t queued_type = fake_queued_type;
    std::size_t most_running = 0; // tests running, queued ones left out
    std::size_t most_queued = 0;

private:
    record& r_;
    std::vector<std::string> script_;
    std::vector<runner_test*> running_; // running and queued
    std::vector<runner_test*> finished_; // queued tests ended, not yet asked for
    std::size_t queued_ = 0;
    bool interrupt_ = false;
    bool short_next_ = false;
};

struct run_result {
    record r;
    jobs_end end;
    std::size_t most_running = 0;
    std::size_t most_queued = 0;
    std::size_t most_ahead = 0;
};

run_result run_window(std::vector<window_item> items, int n, std::vector<std::string> script)
{
    walk = std::move(items);
    walked = 0;
    pulled = 0;
    dirs_held.clear();
    most_dirs = 0;
    run_result result;
    fake_runner runner(result.r, std::move(script));
    record_output out(result.r);
    scripted_walk source;
    result.end = jobs_run(source, runner, out, n);
    result.most_running = runner.most_running;
    result.most_queued = runner.most_queued;
    result.most_ahead = out.most_ahead;
    return result;
}

// Only the lines the window writes, in order.
std::vector<std::string> written(record const& r)
{
    std::vector<std::string> lines;
    for (std::string const& e : r.events) {
        if (e.rfind("start ", 0) != 0 && e.rfind("end ", 0) != 0 && e.rfind("stop ", 0) != 0
            && e.rfind("held ", 0) != 0)
            lines.push_back(e);
    }
    return lines;
}

std::vector<window_item> entries(int count)
{
    std::vector<window_item> items;
    for (int i = 0; i < count; ++i)
        items.push_back(entry("e" + std::to_string(i)));
    return items;
}

std::vector<std::string> verdicts_in_order(int count, int first_bad = -1)
{
    std::vector<std::string> lines;
    for (int i = 0; i < count; ++i)
        lines.push_back("testing+verdict e" + std::to_string(i) + (i == first_bad ? " bad" : " good"));
    return lines;
}

struct order_case {
    char const* name;
    int count; // entries e0, e1, ... in listing order
    int n; // tests at once
    std::vector<std::string> ends;
};

// Whatever order the tests end in, their verdicts are written in listing
// order, with at most n running.
order_case const order_cases[] = {
    { "InListingOrder", 6, 3, { "e0", "e1", "e2", "e3", "e4", "e5" } },
    { "ReverseOrderAllAtOnce", 5, 5, { "e4", "e3", "e2", "e1", "e0" } },
    { "ReverseOrderMoreTestsThanSlots", 8, 2, { "e7", "e6", "e5", "e4", "e3", "e2", "e1", "e0" } },
    { "HeadEndsLastOfEachPair", 6, 2, { "e1", "e0", "e3", "e2", "e5", "e4" } },
    { "LaterTestsOvertakeASlowHead", 10, 4, { "e1", "e2", "e3", "e4", "e5", "e6", "e7", "e8", "e9", "e0" } },
    { "MoreTestsAtOnceThanEntries", 3, 256, { "e2", "e0", "e1" } },
    { "BadOneOvertaken", 4, 4, { "e3", "e2!", "e1", "e0" } },
};

class WindowOrderTest : public ::testing::TestWithParam<order_case> { };

TEST_P(WindowOrderTest, VerdictsFollowTheListing)
{
    order_case const& c = GetParam();
    run_result const res = run_window(entries(c.count), c.n, c.ends);
    bool const bad = std::find(c.ends.begin(), c.ends.end(), "e2!") != c.ends.end();
    EXPECT_EQ(written(res.r), verdicts_in_order(c.count, bad ? 2 : -1));
    EXPECT_LE(res.most_running, static_cast<std::size_t>(c.n));
    EXPECT_EQ(res.most_running, static_cast<std::size_t>(std::min(c.n, c.count)));
    EXPECT_EQ(res.end.interrupt, 0);
}

INSTANTIATE_TEST_SUITE_P(Window, WindowOrderTest, ::testing::ValuesIn(order_cases),
    [](::testing::TestParamInfo<order_case> const& info) { return std::string(info.param.name); });

TEST(WindowTest, OneAtATimeWritesTheTestingTextBeforeTheTest)
{
    run_result const res = run_window(entries(2), 1, { "e0!", "e1" });
    std::vector<std::string> const expected = {
        "testing e0",
        "start e0",
        "end e0",
        "verdict e0 bad",
        "testing e1",
        "start e1",
        "end e1",
        "verdict e1 good",
    };
    EXPECT_EQ(res.r.events, expected);
}

TEST(WindowTest, TypesOfOneEntryOneAfterAnother)
{
    // e0 is tested by types 0 and 1, e1 by type 0: e0's second test starts
    // only after its first verdict, knowing it was good, while e1 runs.
    run_result const res = run_window({ entry("e0", { 0, 1 }), entry("e1") }, 4, { "e1", "e0", "e0/1!" });
    std::vector<std::string> const expected = {
        "start e0",
        "start e1",
        "end e1",
        "end e0",
        "testing+verdict e0 good",
        "start e0/1 after good",
        "end e0/1",
        "testing+verdict e0/1 bad",
        "testing+verdict e1 good",
    };
    EXPECT_EQ(res.r.events, expected);
}

TEST(WindowTest, InterruptWritesNothingMoreAndStopsTheRunningTests)
{
    // e1 has ended, and e3 started in its place, but e0 has not when the
    // interrupt comes: no verdict is written, and the three still running
    // are stopped.
    run_result const res = run_window(entries(5), 3, { "e1", "*" });
    std::vector<std::string> const expected
        = { "start e0", "start e1", "start e2", "end e1", "start e3", "stop 3" };
    EXPECT_EQ(res.r.events, expected);
    EXPECT_EQ(res.end.interrupt, 2);
}

TEST(WindowTest, InterruptOneAtATimeEndsTheShownEntry)
{
    run_result const res = run_window(entries(3), 1, { "e0", "*" });
    std::vector<std::string> const expected = {
        "testing e0",
        "start e0",
        "end e0",
        "verdict e0 good",
        "testing e1",
        "start e1",
        "stop 1",
        "verdict e1 interrupted",
    };
    EXPECT_EQ(res.r.events, expected);
    EXPECT_EQ(res.end.interrupt, 2);
}

TEST(WindowTest, WalkLinesTakeTheirPlaceInTheListing)
{
    run_result const res = run_window(
        { entry("e0"), dir_error("d/"), entry("e1"), line("l"), entry("e2") }, 3, { "e2", "e1", "e0" });
    std::vector<std::string> const expected = {
        "testing+verdict e0 good",
        "dir error d/",
        "testing+verdict e1 good",
        "line l",
        "testing+verdict e2 good",
    };
    EXPECT_EQ(written(res.r), expected);
    EXPECT_TRUE(res.end.dir_skipped);
    EXPECT_FALSE(res.end.path_refused);
}

TEST(WindowTest, ALinkStartsOnceEveryEntryBeforeItIsWritten)
{
    run_result const res = run_window(
        { entry("e0"), entry("e1"), entry("l2", { 0 }, true), entry("e3") }, 4, { "e3", "e1", "e0", "l2" });
    std::vector<std::string> const expected = {
        "start e0",
        "start e1",
        "start e3",
        "end e3",
        "end e1",
        "end e0",
        "testing+verdict e0 good",
        "testing+verdict e1 good",
        "start l2",
        "end l2",
        "testing+verdict l2 good",
        "testing+verdict e3 good",
    };
    EXPECT_EQ(res.r.events, expected);
}

TEST(WindowTest, AHeldStartWaitsForARunningTestToEnd)
{
    // A wait that ends nothing (as a wake-up may) leaves the system short:
    // e2's start is held, and nothing starts until e1 has ended.
    run_result const res = run_window(entries(3), 2, { "+", "e0", "e1", "e2" });
    std::vector<std::string> const expected = {
        "start e0",
        "start e1",
        "end e0",
        "testing+verdict e0 good",
        "held e2",
        "end e1",
        "testing+verdict e1 good",
        "start e2",
        "end e2",
        "testing+verdict e2 good",
    };
    EXPECT_EQ(res.r.events, expected);
}

TEST(WindowTest, TheWalkRunsOnlyAWindowAhead)
{
    for (int n : { 1, 2, 7 }) {
        SCOPED_TRACE(n);
        int const count = 200;
        // The head ends last of all: every other test ends while it runs.
        std::vector<std::string> ends;
        for (int i = 1; i < count; ++i)
            ends.push_back("e" + std::to_string(i));
        ends.push_back("e0");
        run_result const res = run_window(entries(count), n, ends);
        std::vector<std::string> lines;
        for (int i = 0; i < count; ++i) {
            std::string const name = "e" + std::to_string(i);
            if (n == 1) {
                lines.push_back("testing " + name);
                lines.push_back("verdict " + name + " good");
            } else {
                lines.push_back("testing+verdict " + name + " good");
            }
        }
        EXPECT_EQ(written(res.r), lines);
        std::size_t const bound = jobs_window_size(n);
        EXPECT_GE(bound, static_cast<std::size_t>(n));
        EXPECT_LE(res.most_ahead, bound);
        EXPECT_EQ(res.most_running, static_cast<std::size_t>(n));
    }
    EXPECT_EQ(jobs_window_size(1), 1u);
}

// Entries e0, e1, ... tested by a type the runner queues, in one directory
// or each in a directory of its own.
std::vector<window_item> queued_entries(int count, bool own_dirs)
{
    std::vector<window_item> items;
    for (int i = 0; i < count; ++i) {
        items.push_back(entry("e" + std::to_string(i), { fake_queued_type }));
        if (own_dirs)
            items.back().dir = std::make_shared<listed_dir>();
    }
    return items;
}

// The head ends last: every other test ends while it runs.
std::vector<std::string> head_last(int count)
{
    std::vector<std::string> ends;
    for (int i = 1; i < count; ++i)
        ends.push_back("e" + std::to_string(i) + "/" + std::to_string(fake_queued_type));
    ends.push_back("e0/" + std::to_string(fake_queued_type));
    return ends;
}

std::vector<std::string> queued_verdicts(int count)
{
    std::vector<std::string> lines;
    for (int i = 0; i < count; ++i)
        lines.push_back(
            "testing+verdict e" + std::to_string(i) + "/" + std::to_string(fake_queued_type) + " good");
    return lines;
}

TEST(WindowTest, ASlowHeadHoldsUpNoneOfTheDirectoryListedBesideIt)
{
    // Queued tests are not among the n at once: while the head runs, every
    // entry of its directory starts, far more than a few times n, and the
    // verdicts still come in listing order.
    int const count = 1000;
    run_result const res = run_window(queued_entries(count, false), 4, head_last(count));
    EXPECT_EQ(written(res.r), queued_verdicts(count));
    EXPECT_EQ(res.most_queued, static_cast<std::size_t>(count));
    EXPECT_LE(res.most_ahead, jobs_window_size(4));
    auto const end_of_head = std::find(res.r.events.begin(), res.r.events.end(), "end e0/10");
    ASSERT_NE(end_of_head, res.r.events.end());
    EXPECT_EQ(std::count_if(res.r.events.begin(), end_of_head,
                  [](std::string const& e) { return e.rfind("start ", 0) == 0; }),
        count);
}

TEST(WindowTest, DirectoriesHeldStayWithinTheBoundOfDescriptors)
{
    // Each entry in a directory of its own: the window holds no more
    // directories than its bound, which follows the descriptor limit.
    struct rlimit before { };
    ASSERT_EQ(::getrlimit(RLIMIT_NOFILE, &before), 0);
    for (rlim_t const limit : { rlim_t { 64 }, rlim_t { 256 } }) {
        SCOPED_TRACE(limit);
        if (before.rlim_max != RLIM_INFINITY && before.rlim_max < limit)
            GTEST_SKIP() << "the descriptor limit is below " << limit;
        struct rlimit low = before;
        low.rlim_cur = limit;
        ASSERT_EQ(::setrlimit(RLIMIT_NOFILE, &low), 0);
        std::size_t const bound = jobs_window_dirs(4);
        int const count = 200;
        run_result const res = run_window(queued_entries(count, true), 4, head_last(count));
        ASSERT_EQ(::setrlimit(RLIMIT_NOFILE, &before), 0);
        EXPECT_EQ(written(res.r), queued_verdicts(count));
        EXPECT_LT(bound, jobs_window_size(4));
        // The bound holds, and it is what limits the window here.
        EXPECT_EQ(most_dirs, bound);
        EXPECT_LE(res.most_ahead, bound + 1);
    }
    EXPECT_EQ(jobs_window_dirs(1), 1u);
}

TEST(WindowTest, QueuedTestsStartBesideTheNRunning)
{
    // Entries that alternate between a running type and a queued one, two at
    // once: never more than two run, and the queued ones start meanwhile,
    // also those listed after a test that waits for room.
    std::vector<window_item> items;
    std::vector<std::string> ends;
    std::vector<std::string> lines;
    for (int i = 0; i < 12; ++i) {
        std::string const name = "e" + std::to_string(i);
        bool const queued = i % 2 == 1;
        items.push_back(entry(name, { queued ? fake_queued_type : std::int16_t { 0 } }));
        std::string const test = queued ? name + "/" + std::to_string(fake_queued_type) : name;
        lines.push_back("testing+verdict " + test + " good");
    }
    // Every queued test ends first, then the running ones from the last.
    for (int i = 1; i < 12; i += 2)
        ends.push_back("e" + std::to_string(i) + "/" + std::to_string(fake_queued_type));
    for (int i = 10; i >= 0; i -= 2)
        ends.push_back("e" + std::to_string(i));
    run_result const res = run_window(items, 2, ends);
    EXPECT_EQ(written(res.r), lines);
    EXPECT_EQ(res.most_running, 2u);
    EXPECT_EQ(res.most_queued, 6u);
}

} // namespace
