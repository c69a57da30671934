#pragma once
// Up to five attempts with pauses of 200, 400, 800 and 1,600 ms after transient failures.

#include <atomic>
#include <chrono>
#include <thread>

#include "tavra/transfer.hpp"

namespace tavra::detail {

// A cancel set while an attempt runs aborts that attempt (the request watches the same flag);
// one set during a pause ends the pause at once and no further attempt starts. The last
// attempt's result is returned either way. A failed attempt is judged by is_retryable alone.
template <class Attempt>
auto with_retries(const std::atomic<bool>& cancel, Attempt&& attempt) -> decltype(attempt()) {
  constexpr int kAttempts = 5;
  constexpr std::chrono::milliseconds kTick(20);
  std::chrono::milliseconds pause(200);
  for (int n = 1;; ++n) {
    auto result = attempt();
    if (result || n == kAttempts || !is_retryable(result.error())) return result;
    const auto until = std::chrono::steady_clock::now() + pause;
    while (!cancel.load() && std::chrono::steady_clock::now() < until) std::this_thread::sleep_for(kTick);
    if (cancel.load()) return result;
    pause *= 2;
  }
}

}  // namespace tavra::detail
