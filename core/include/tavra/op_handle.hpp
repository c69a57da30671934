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

  // A phase stores 0 into done, then its expected byte count into total.
  void start_phase(std::uint64_t expected) {
    done.store(0);
    total.store(expected);
  }
  void advance(std::uint64_t bytes) { done.fetch_add(bytes); }
  bool cancelled() const { return cancel.load(); }
};

}  // namespace tavra
