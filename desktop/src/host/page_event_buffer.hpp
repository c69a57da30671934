#pragma once
// Which events may go to the page now, and the ones kept until the page listens for them.

#include <cstddef>
#include <deque>
#include <map>
#include <set>
#include <string>
#include <vector>

namespace tavra::desktop {

struct PageEvent {
  std::string name;
  std::string payload_json;
};

// Not thread-safe: the host uses it on its main thread only.
class PageEventBuffer {
 public:
  // At most this many events are kept per name; beyond it the oldest kept one is dropped
  // (a page that never listens must not grow the host without bound).
  static constexpr std::size_t kKeptPerName = 256;

  // True when the page listens for the event's name and it should be delivered now;
  // otherwise the event is kept and false is answered.
  bool offer(PageEvent event);

  // The page listens for `name` from now on. Answers the events kept for it, oldest first;
  // they are no longer kept.
  std::vector<PageEvent> listen(const std::string& name);

  // The page's last listener for `name` is gone: later events of that name are kept again.
  void unlisten(const std::string& name);

  // A new document replaced the page: nothing listens any more. Kept events stay kept.
  void page_replaced();

 private:
  std::set<std::string> listened_;
  std::map<std::string, std::deque<PageEvent>> kept_;
};

}  // namespace tavra::desktop
