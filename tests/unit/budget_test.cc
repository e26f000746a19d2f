/*
 * Exercises a byte budget shared between threads, from which budget_acquire fills claims. The
 * fixture sets the total to 100 around each test, and the requested sizes are picked against it.
 * Usage is global, so a claim still held would be counted in later budget_in_use checks.
 */
#include "check/builtin/budget.h"

#include <atomic>
#include <thread>

#include <gtest/gtest.h>

namespace {

struct BudgetTest : ::testing::Test {
    void SetUp() override
    {
        budget_set(100);
    }
    void TearDown() override
    {
        budget_set(0);
    }
    builtin_limits limits;
};

TEST_F(BudgetTest, ANeedAboveTheWholeBudgetCannotBeJudgedAndHoldsNothing)
{
    budget_claim claim;
    // 101 exceeds the total itself, so no release by another holder could make it fit.
    EXPECT_EQ(budget_acquire(101, limits, claim), builtin_status::cannot);
    EXPECT_EQ(claim.bytes(), 0u);
    EXPECT_EQ(budget_in_use(), 0u);
}

TEST_F(BudgetTest, AClaimIsGivenBackWhenItEndsAndWhenItIsReplaced)
{
    {
        budget_claim claim;
        ASSERT_EQ(budget_acquire(60, limits, claim), builtin_status::sound);
        EXPECT_EQ(budget_in_use(), 60u);
        // A larger need replaces the claim: the 60 are given back first, so
        // 100 fits although 60 + 100 would not.
        ASSERT_EQ(budget_acquire(100, limits, claim), builtin_status::sound);
        EXPECT_EQ(budget_in_use(), 100u);
    }
    // Leaving the block destroyed the claim, which returned its 100.
    EXPECT_EQ(budget_in_use(), 0u);
}

TEST_F(BudgetTest, ATestThatDoesNotFitWaitsUntilAnotherGivesBack)
{
    budget_claim first;
    ASSERT_EQ(budget_acquire(70, limits, first), builtin_status::sound);
    std::atomic<bool> second_holds { false };
    std::thread second([&] {
        budget_claim claim;
        EXPECT_EQ(budget_acquire(50, limits, claim), builtin_status::sound);
        second_holds = true;
        EXPECT_LE(budget_in_use(), 100u);
    });
    // The second cannot hold its 50 while the first holds 70.
    EXPECT_FALSE(second_holds.load());
    // Must precede the join: 70 + 50 exceeds 100, so joining first would wait forever.
    first.release();
    second.join();
    EXPECT_TRUE(second_holds.load());
    EXPECT_EQ(budget_in_use(), 0u);
}

TEST_F(BudgetTest, AnInterruptEndsTheWait)
{
    budget_claim first;
    ASSERT_EQ(budget_acquire(90, limits, first), builtin_status::sound);
    // Set before the call because 90 + 20 does not fit and this thread itself holds the 90.
    std::atomic<bool> stop { true };
    builtin_limits stopped;
    stopped.stop = &stop;
    budget_claim claim;
    EXPECT_EQ(budget_acquire(20, stopped, claim), builtin_status::stopped);
    EXPECT_EQ(claim.bytes(), 0u);
}

} // namespace
