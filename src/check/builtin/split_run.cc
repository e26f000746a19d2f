#include <atomic>
#include <memory>
#include <system_error>
#include <thread>
#include <vector>

#include "check/builtin/helpers.h"
#include "check/builtin/split.h"

namespace {

std::atomic<std::uint64_t> zip_archives { 0 };

} // namespace

std::uint64_t zip_split_archives()
{
    return zip_archives.load(std::memory_order_relaxed);
}

void zip_split_counted()
{
    zip_archives.fetch_add(1, std::memory_order_relaxed);
}

unsigned split_run(std::size_t count, unsigned threads, std::uint64_t each,
    std::function<void(std::size_t i, unsigned t)> const& work)
{
    std::atomic<std::size_t> next { 0 };
    auto loop = [&](unsigned t) {
        for (std::size_t i; (i = next.fetch_add(1, std::memory_order_relaxed)) < count;)
            work(i, t);
    };
    std::vector<std::unique_ptr<budget_claim>> claims;
    std::vector<std::thread> lent;
    // Takes one more idle thread while more work waits than threads do it.
    auto add = [&] {
        std::size_t const taken = next.load(std::memory_order_relaxed);
        std::size_t const waiting = taken < count ? count - taken : 0;
        if (lent.size() + 1 >= threads || lent.size() + 1 >= waiting || !helpers_borrow())
            return false;
        auto claim = std::make_unique<budget_claim>();
        if (!budget_try_acquire(each, *claim)) {
            helpers_return();
            return false;
        }
        try {
            lent.emplace_back(loop, static_cast<unsigned>(lent.size() + 1));
        } catch (std::system_error const&) {
            helpers_return();
            return false;
        }
        claims.push_back(std::move(claim));
        return true;
    };
    while (add()) { }
    // Between its pieces this thread takes the threads that have become
    // idle since: tests that ended elsewhere leave theirs to the work left.
    for (std::size_t i; (i = next.fetch_add(1, std::memory_order_relaxed)) < count;) {
        work(i, 0);
        while (add()) { }
    }
    for (std::thread& t : lent) {
        t.join();
        helpers_return();
    }
    return static_cast<unsigned>(lent.size() + 1);
}
