/*
 * An event whose name has no listener goes into a per-name queue, and the oldest event is dropped
 * at the cap. listen hands over that queue and empties it, and later offers of that name pass
 * straight through until unlisten or page_replaced.
 */
#include "host/page_event_buffer.hpp"

#include <utility>

namespace tavra::desktop {

bool PageEventBuffer::offer(PageEvent event) {
  if (listened_.contains(event.name)) return true;
  auto& queue = kept_[event.name];
  if (queue.size() == kKeptPerName) queue.pop_front();
  queue.push_back(std::move(event));
  return false;
}

std::vector<PageEvent> PageEventBuffer::listen(const std::string& name) {
  listened_.insert(name);
  std::vector<PageEvent> due;
  if (auto it = kept_.find(name); it != kept_.end()) {
    due.assign(std::make_move_iterator(it->second.begin()), std::make_move_iterator(it->second.end()));
    kept_.erase(it);
  }
  return due;
}

void PageEventBuffer::unlisten(const std::string& name) { listened_.erase(name); }

void PageEventBuffer::page_replaced() { listened_.clear(); }

}  // namespace tavra::desktop
