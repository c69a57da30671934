#pragma once
// The faults a test has switched on, matched per request in the order they were added.

#include <cstddef>
#include <mutex>
#include <optional>
#include <regex>
#include <string>
#include <vector>

#include "tavra/testing/fake_server.hpp"

namespace tavra::testing {

class FaultList {
 public:
  // Throws std::regex_error for a bad pattern (a test's mistake, reported at once).
  void add(Fault fault);
  void clear();
  std::size_t hits(std::size_t index) const;
  // The fault that applies to this request, counting it as hit; none when nothing applies.
  std::optional<Fault> take(const std::string& method, const std::string& path);

 private:
  struct Entry {
    Fault fault;
    std::regex pattern;
    int seen = 0;
    std::size_t hits = 0;
  };
  mutable std::mutex mutex_;
  std::vector<Entry> entries_;
};

}  // namespace tavra::testing
