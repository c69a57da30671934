/*
 * Keeps the faults a test has added and returns, for each request, the first whose method and
 * whole path match. Every match is counted, so `skip` and `times` decide when a fault fires; one
 * mutex serialises every call.
 */
#include "fault_list.hpp"

namespace tavra::testing {

void FaultList::add(Fault fault) {
  std::regex pattern(fault.path_regex, std::regex::ECMAScript);
  std::lock_guard lock(mutex_);
  entries_.push_back(Entry{std::move(fault), std::move(pattern)});
}

void FaultList::clear() {
  std::lock_guard lock(mutex_);
  entries_.clear();
}

std::size_t FaultList::hits(std::size_t index) const {
  std::lock_guard lock(mutex_);
  return index < entries_.size() ? entries_[index].hits : 0;
}

std::optional<Fault> FaultList::take(const std::string& method, const std::string& path) {
  std::lock_guard lock(mutex_);
  for (auto& e : entries_) {
    if (!e.fault.method.empty() && e.fault.method != method) continue;
    if (!std::regex_match(path, e.pattern)) continue;
    ++e.seen;
    if (e.seen <= e.fault.skip) continue;
    // A negative `times` means no limit. With skip 1 and times 2, four matches go: pass, hit, hit,
    // pass.
    if (e.fault.times >= 0 && e.hits >= static_cast<std::size_t>(e.fault.times)) continue;
    ++e.hits;
    return e.fault;
  }
  return std::nullopt;
}

}  // namespace tavra::testing
