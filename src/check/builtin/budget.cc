#include "check/builtin/budget.h"

#include <chrono>
#include <condition_variable>
#include <mutex>

#include "run/platform.h"

namespace {

std::mutex budget_mutex;
std::condition_variable budget_freed;
std::uint64_t budget_bytes = 0; // 0 until set: then half of the physical memory
std::uint64_t budget_used = 0;

// Half of the physical memory, or 1 GiB where the system does not say.
std::uint64_t default_budget()
{
    std::uint64_t const physical = platform_physical_memory();
    return physical == 0 ? std::uint64_t { 1 } << 30 : physical / 2;
}

std::uint64_t total_locked()
{
    if (budget_bytes == 0)
        budget_bytes = default_budget();
    return budget_bytes;
}

} // namespace

void budget_set(std::uint64_t bytes)
{
    std::lock_guard<std::mutex> lock(budget_mutex);
    budget_bytes = bytes == 0 ? default_budget() : bytes;
}

std::uint64_t budget_in_use()
{
    std::lock_guard<std::mutex> lock(budget_mutex);
    return budget_used;
}

void budget_claim::release()
{
    if (bytes_ == 0)
        return;
    {
        std::lock_guard<std::mutex> lock(budget_mutex);
        budget_used -= bytes_;
        bytes_ = 0;
    }
    budget_freed.notify_all();
}

builtin_status budget_acquire(std::uint64_t bytes, builtin_limits const& limits, budget_claim& claim)
{
    claim.release();
    std::unique_lock<std::mutex> lock(budget_mutex);
    if (bytes > total_locked())
        return builtin_status::cannot;
    // An interrupt sets the stop flag without waking anyone: look at it
    // every few milliseconds while waiting.
    while (budget_used + bytes > budget_bytes) {
        if (limits.stop && limits.stop->load(std::memory_order_relaxed))
            return builtin_status::stopped;
        budget_freed.wait_for(lock, std::chrono::milliseconds(20));
    }
    budget_used += bytes;
    claim.bytes_ = bytes;
    return builtin_status::sound;
}

bool budget_try_acquire(std::uint64_t bytes, budget_claim& claim)
{
    claim.release();
    std::lock_guard<std::mutex> lock(budget_mutex);
    if (budget_used + bytes > total_locked())
        return false;
    budget_used += bytes;
    claim.bytes_ = bytes;
    return true;
}
