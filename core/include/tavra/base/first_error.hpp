#pragma once
// The failure that ends a parallel run: workers record what went wrong, the caller returns
// the one that counts.

#include <atomic>
#include <cstddef>
#include <mutex>
#include <optional>

#include "tavra/base/io_error.hpp"

namespace tavra {

// Safe to use from any number of threads at once.
class FirstError {
 public:
  // Keeps `err` unless an earlier one is held: by default the first recorded wins; with
  // positions (the failed job's place in its list), the lowest position wins.
  void record(IoError err, std::size_t at = 0) {
    std::lock_guard lock(mutex_);
    if (!error_ || at < at_) {
      error_ = std::move(err);
      at_ = at;
    }
    failed_.store(true);
  }
  // Whether anything was recorded; cheap enough to ask before every job.
  bool failed() const { return failed_.load(); }
  // The kept error, moved out; none when nothing failed.
  std::optional<IoError> take() {
    std::lock_guard lock(mutex_);
    return std::move(error_);
  }

 private:
  std::mutex mutex_;
  std::optional<IoError> error_;
  std::size_t at_ = 0;
  std::atomic<bool> failed_{false};
};

}  // namespace tavra
