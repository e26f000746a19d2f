// Threads lent to a built-in test that can split its work: those of the
// run's n that no test is using now. A collection of many files keeps every
// thread busy with tests of its own, so it lends none; a large file checked
// alone, or at the end of a run, gets the idle ones.
#pragma once

/// Sets how many tests the run runs at once; 1 (the default) lends none.
void helpers_set_threads(int n);

/// Whether the run has threads to lend at all (more than one test at once).
[[nodiscard]] bool helpers_may_lend();

/// Counts a built-in test as running while it lives.
class helpers_test {
public:
    helpers_test();
    ~helpers_test();
    helpers_test(helpers_test const&) = delete;
    helpers_test& operator=(helpers_test const&) = delete;
};

/// Takes one idle thread for the calling test; false when none is idle.
[[nodiscard]] bool helpers_borrow();

/// Gives back a thread taken by helpers_borrow.
void helpers_return();

/// Whether more threads are busy than the run has, because tests started
/// after threads were lent: a lent thread then goes back after its piece.
[[nodiscard]] bool helpers_crowded();
