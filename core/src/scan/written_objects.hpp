#pragma once
// The objects a scan has written, dropped from the page cache once they are on disk: a scan into
// an empty store writes as much as it reads, and those pages would otherwise push out the
// source files' pages before they are read.

#include <cstddef>
#include <deque>
#include <filesystem>
#include <mutex>

#include "tavra/base/unique_fd.hpp"

namespace tavra {

// Safe from any thread. Best effort: an object that cannot be opened again is left alone.
class WrittenObjects {
 public:
  // `object` was just written and named: its write-back starts now, and the object written
  // kInFlight objects before it is waited for and dropped from the cache.
  void add(const std::filesystem::path& object);

  // Objects still in flight stay cached (waiting for them would only delay the scan's end).
  static constexpr std::size_t kInFlight = 16;

 private:
  std::mutex mutex_;
  std::deque<UniqueFd> in_flight_;
};

}  // namespace tavra
