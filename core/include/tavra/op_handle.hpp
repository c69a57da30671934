#pragma once
// The running operation's shared record: progress counters and the cancel flag.

#include <atomic>
#include <cstdint>
#include <memory>

namespace tavra {

// Shared by every thread of one operation: all its members are atomics, safe to use at once.
struct OpHandle {
  std::atomic<std::uint64_t> total{0};  // bytes the current phase expects
  std::atomic<std::uint64_t> done{0};   // bytes the current phase has processed
  std::atomic<bool> cancel{false};      // set by the user; never cleared

  // The user's cancel, unless the operation has passed its point of no return (a publish whose
  // manifest goes out): answers whether the cancel flag was set. Exactly one of this and
  // enter_final_step wins, whichever comes first.
  bool request_cancel() {
    int expected = kOpen;
    if (!step_.compare_exchange_strong(expected, kCancelled) && expected == kFinal) return false;
    cancel.store(true);
    return true;
  }
  // The point of no return: answers false when a cancel came first (the work then stops as
  // cancelled); after it, request_cancel is refused.
  bool enter_final_step() {
    int expected = kOpen;
    return step_.compare_exchange_strong(expected, kFinal) && !cancel.load();
  }
  bool in_final_step() const { return step_.load() == kFinal; }

  // A phase stores 0 into done, then its expected byte count into total.
  void start_phase(std::uint64_t expected) {
    done.store(0);
    total.store(expected);
  }
  void advance(std::uint64_t bytes) { done.fetch_add(bytes); }
  bool cancelled() const { return cancel.load(); }

 private:
  static constexpr int kOpen = 0;
  static constexpr int kCancelled = 1;
  static constexpr int kFinal = 2;
  std::atomic<int> step_{kOpen};
};

}  // namespace tavra
