#include "check/jobs.h"

#include <gtest/gtest.h>

#include <numeric>
#include <string>
#include <vector>

namespace {

std::vector<int> listing_order(int count)
{
    std::vector<int> order(static_cast<std::size_t>(count));
    std::iota(order.begin(), order.end(), 0);
    return order;
}

struct order_case {
    char const* name;
    int count;             // tests in listing order
    int n;                 // tests at once
    std::vector<int> ends; // the order in which the tests end
    std::vector<int> applied;
};

// Whatever order the tests end in, their verdicts are applied in listing
// order, and a test that never ends holds back every verdict after it.
order_case const order_cases[] = {
    {"OneAtATime", 4, 1, {0, 1, 2, 3}, listing_order(4)},
    {"InListingOrder", 6, 3, {0, 1, 2, 3, 4, 5}, listing_order(6)},
    {"ReverseOrderAllAtOnce", 5, 5, {4, 3, 2, 1, 0}, listing_order(5)},
    {"ReverseOrderMoreTestsThanSlots", 8, 2, {7, 6, 5, 4, 3, 2, 1, 0}, listing_order(8)},
    {"HeadEndsLastOfEachPair", 6, 2, {1, 0, 3, 2, 5, 4}, listing_order(6)},
    {"LaterTestsOvertakeASlowHead", 10, 4, {1, 2, 3, 4, 5, 6, 7, 8, 9, 0}, listing_order(10)},
    {"MoreSlotsThanTests", 3, 256, {2, 0, 1}, listing_order(3)},
    {"HeadNeverEndsNothingApplied", 5, 3, {1, 2, 3, 4}, {}},
    {"MiddleNeverEndsHoldsTheRest", 6, 3, {0, 1, 3, 4, 5}, {0, 1}},
    {"OneAtATimeLastNeverEnds", 3, 1, {0, 1}, {0, 1}},
    {"NoTests", 0, 4, {}, {}},
};

class JobsApplyOrderTest : public ::testing::TestWithParam<order_case> {};

TEST_P(JobsApplyOrderTest, VerdictsFollowTheListing)
{
    order_case const& c = GetParam();
    EXPECT_EQ(jobs_apply_order(c.count, c.n, c.ends), c.applied);
}

INSTANTIATE_TEST_SUITE_P(Window, JobsApplyOrderTest, ::testing::ValuesIn(order_cases),
    [](::testing::TestParamInfo<order_case> const& info) { return std::string(info.param.name); });

TEST(JobsWindowSizeTest, HoldsEveryRunningTestAndStaysAFewTimesN)
{
    EXPECT_EQ(jobs_window_size(1), 1u);
    for (int n = 2; n <= 256; ++n) {
        SCOPED_TRACE(n);
        std::size_t const size = jobs_window_size(n);
        // n tests at once need n entries listed and not reported, and some
        // more so that a slow head does not leave the others idle.
        EXPECT_GT(size, static_cast<std::size_t>(n));
        EXPECT_LE(size, static_cast<std::size_t>(8 * n + 16));
    }
}

} // namespace
