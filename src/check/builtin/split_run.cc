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
    while (lent.size() + 1 < threads && lent.size() + 1 < count && helpers_borrow()) {
        auto claim = std::make_unique<budget_claim>();
        if (!budget_try_acquire(each, *claim)) {
            helpers_return();
            break;
        }
        try {
            lent.emplace_back(loop, static_cast<unsigned>(lent.size() + 1));
        } catch (std::system_error const&) {
            helpers_return();
            break;
        }
        claims.push_back(std::move(claim));
    }
    loop(0);
    for (std::thread& t : lent) {
        t.join();
        helpers_return();
    }
    return static_cast<unsigned>(lent.size() + 1);
}
