#pragma once
// Up to five attempts with pauses of 200, 400, 800 and 1,600 ms after transient failures.

#include <chrono>
#include <thread>

#include "tavra/transfer.hpp"

namespace tavra::detail {

template <class Attempt>
auto with_retries(Attempt&& attempt) -> decltype(attempt()) {
  constexpr int kAttempts = 5;
  std::chrono::milliseconds pause(200);
  for (int n = 1;; ++n) {
    auto result = attempt();
    if (result || n == kAttempts || !is_retryable(result.error())) return result;
    std::this_thread::sleep_for(pause);
    pause *= 2;
  }
}

}  // namespace tavra::detail
