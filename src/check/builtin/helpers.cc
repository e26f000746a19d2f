#include "check/builtin/helpers.h"

#include <atomic>

namespace {

std::atomic<int> threads { 1 };
// Running tests plus lent threads. A test is counted whatever the count is,
// so it can pass the run's threads; a thread is lent only below them.
std::atomic<int> busy { 0 };

} // namespace

void helpers_set_threads(int n)
{
    threads.store(n < 1 ? 1 : n, std::memory_order_relaxed);
}

bool helpers_may_lend()
{
    return threads.load(std::memory_order_relaxed) > 1;
}

helpers_test::helpers_test()
{
    busy.fetch_add(1, std::memory_order_relaxed);
}

helpers_test::~helpers_test()
{
    busy.fetch_sub(1, std::memory_order_relaxed);
}

bool helpers_borrow()
{
    int const n = threads.load(std::memory_order_relaxed);
    int now = busy.load(std::memory_order_relaxed);
    while (now < n)
        if (busy.compare_exchange_weak(now, now + 1, std::memory_order_relaxed))
            return true;
    return false;
}

void helpers_return()
{
    busy.fetch_sub(1, std::memory_order_relaxed);
}

bool helpers_crowded()
{
    return busy.load(std::memory_order_relaxed) > threads.load(std::memory_order_relaxed);
}
