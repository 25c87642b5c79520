#pragma once
// Runs a manual main executor until a condition holds, for tests whose results arrive from real
// threads through jobs posted to it. It sleeps on the executor's queue, waking when a job is
// posted, so it returns as soon as the condition holds; `patience` only bounds a failing test.
#include <chrono>

#include "core/executor.h"

namespace qm::testing {

inline constexpr std::chrono::milliseconds kRunUntilPatience{10'000};

// True once `done()` holds after the queued jobs ran; false when it still fails at the deadline.
template <class Predicate>
bool run_until(core::ManualExecutor& main, Predicate done, std::chrono::milliseconds patience = kRunUntilPatience) {
  const auto deadline = std::chrono::steady_clock::now() + patience;
  for (;;) {
    main.run_all();
    if (done()) return true;
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    if (left <= std::chrono::milliseconds(0)) return false;
    // Nothing was posted in time: a condition that another thread made true without posting still counts.
    if (!main.wait_for_post(left)) return done();
  }
}

}  // namespace qm::testing
