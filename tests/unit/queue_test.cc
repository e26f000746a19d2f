/*
 * Exercises the string queue through its C interface: strings go in, come out in the same order,
 * and the caller frees what it gets. The tests look at the first and last pointers directly, since
 * a queue can return the right strings and still keep a stale pointer. A table of invalid calls is
 * then run in death tests, which expect an abort and an exact assertion text.
 */
#include "queue.h"

#include <gtest/gtest.h>

#include <csignal>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

namespace {

// Takes the first string and releases its node as the caller must.
std::string take(queue& q)
{
    queue_node* node = queue_get(&q);
    // The text is copied out first because the node and its string are separate allocations, and
    // both are freed below.
    std::string text = node->data;
    std::free(node->data);
    std::free(node);
    return text;
}

TEST(QueueTest, StringsComeOutInTheOrderPut)
{
    queue q;
    queue_init(&q);
    EXPECT_EQ(queue_empty(&q), 1);
    std::vector<std::string> const put = { "/a", "/b/c", "", "/a" };
    for (std::string const& s : put)
        queue_put(&q, s.c_str());
    std::vector<std::string> got;
    while (queue_empty(&q) == 0)
        got.push_back(take(q));
    EXPECT_EQ(got, put);
    EXPECT_EQ(q.first, nullptr);
    EXPECT_EQ(q.last, nullptr);
}

TEST(QueueTest, KeepsItsOwnCopyOfTheCallersBuffer)
{
    queue q;
    queue_init(&q);
    char buffer[16];
    std::strcpy(buffer, "/first");
    queue_put(&q, buffer);
    std::strcpy(buffer, "/other");
    queue_put(&q, buffer);
    // A queue that stored the caller's pointer would now have both nodes pointing at these x
    // characters.
    std::memset(buffer, 'x', sizeof buffer - 1);
    EXPECT_EQ(take(q), "/first");
    EXPECT_EQ(take(q), "/other");
}

TEST(QueueTest, StartsAgainAfterBeingEmptied)
{
    queue q;
    queue_init(&q);
    queue_put(&q, "/one");
    queue_put(&q, "/two");
    EXPECT_EQ(take(q), "/one");
    EXPECT_EQ(take(q), "/two");
    EXPECT_EQ(queue_empty(&q), 1);

    queue_put(&q, "/three");
    ASSERT_NE(q.first, nullptr);
    // With one node, first and last must be the same. A last pointer left over from the emptied
    // queue would send the next put to a freed node.
    EXPECT_EQ(q.first, q.last);
    EXPECT_EQ(q.first->next, nullptr);
    EXPECT_EQ(queue_empty(&q), 0);
    queue_put(&q, "/four");
    EXPECT_EQ(q.first->next, q.last);
    EXPECT_EQ(take(q), "/three");
    EXPECT_EQ(take(q), "/four");
    EXPECT_EQ(queue_empty(&q), 1);
}

struct broken_call {
    char const* name;
    void (*call)();
    char const* message; // the whole of standard error, as a pattern
};

// At namespace scope the lambdas below can use it without a capture, which they need in order to
// convert to plain function pointers.
queue empty_queue = { nullptr, nullptr };

broken_call const broken_calls[] = {
    { "InitWithoutQueue", [] { queue_init(nullptr); },
        "^Assertion failed: q!=NULL, file queue\\.cc, line [1-9][0-9]*\n$" },
    { "PutWithoutQueue", [] { queue_put(nullptr, "/a"); },
        "^Assertion failed: q!=NULL, file queue\\.cc, line [1-9][0-9]*\n$" },
    { "PutWithoutString", [] { queue_put(&empty_queue, nullptr); },
        "^Assertion failed: data!=NULL, file queue\\.cc, line [1-9][0-9]*\n$" },
    { "GetWithoutQueue", [] { (void)queue_get(nullptr); },
        "^Assertion failed: q!=NULL, file queue\\.cc, line [1-9][0-9]*\n$" },
    { "GetFromEmptyQueue", [] { (void)queue_get(&empty_queue); },
        "^Assertion failed: q->first!=NULL, file queue\\.cc, line [1-9][0-9]*\n$" },
    { "EmptyWithoutQueue", [] { (void)queue_empty(nullptr); },
        "^Assertion failed: q!=NULL, file queue\\.cc, line [1-9][0-9]*\n$" },
};

TEST(QueueDeathTest, BrokenCallsAbortWithTheFailedCondition)
{
    for (broken_call const& row : broken_calls) {
        SCOPED_TRACE(row.name);
        // The call runs in a child process, so the abort ends that child and the loop goes on to
        // the next row.
        EXPECT_EXIT(row.call(), ::testing::KilledBySignal(SIGABRT), row.message);
    }
}

} // namespace
