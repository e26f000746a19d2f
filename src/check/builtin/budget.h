// The decoder memory of the built-in tests that run at once, kept under one
// budget: a test learns what its decoder needs from the stream's header and
// claims it before it decodes.
#pragma once

#include <cstdint>

#include "check/builtin/builtin.h"

/// Sets the run's budget in bytes; 0 sets half of the physical memory.
void budget_set(std::uint64_t bytes);

/// Decoder memory held under the budget; given back when the claim ends.
class budget_claim {
public:
    budget_claim() = default;
    budget_claim(budget_claim const&) = delete;
    budget_claim& operator=(budget_claim const&) = delete;
    ~budget_claim()
    {
        release();
    }

    /// Gives the bytes back, waking the tests that wait for them.
    void release();

    /// The bytes held.
    [[nodiscard]] std::uint64_t bytes() const
    {
        return bytes_;
    }

private:
    friend builtin_status budget_acquire(
        std::uint64_t bytes, builtin_limits const& limits, budget_claim& claim);
    friend bool budget_try_acquire(std::uint64_t bytes, budget_claim& claim);
    std::uint64_t bytes_ = 0;
};

/// Claims bytes for a decoder about to start, in place of what claim held
/// (that is given back first, so a test never waits while holding memory,
/// and two waiting tests cannot hold each other up). Waits until the bytes
/// fit beside the claims of the other tests. Returns builtin_status::sound with the
/// claim held; builtin_status::cannot when bytes exceed the whole budget (nothing
/// held); builtin_status::stopped when the run was interrupted while waiting. The
/// deadline is not looked at while waiting: the wait is on other tests,
/// which end by their own deadlines.
[[nodiscard]] builtin_status budget_acquire(
    std::uint64_t bytes, builtin_limits const& limits, budget_claim& claim);

/// Claims bytes, in place of what claim held, only if they fit now beside
/// the other claims; never waits. For work a test can do without, such as
/// an extra decoder. Returns whether the claim is held.
[[nodiscard]] bool budget_try_acquire(std::uint64_t bytes, budget_claim& claim);

/// The bytes claimed now by all tests together. Exposed for the unit tests.
[[nodiscard]] std::uint64_t budget_in_use();
