#pragma once
// How often the page's web process may end on its own before the host stops reloading it.

#include <chrono>
#include <cstddef>
#include <deque>

namespace tavra::desktop {

// Not thread-safe: the host uses it on its main thread only.
class ViewStops {
 public:
  using Clock = std::chrono::steady_clock;
  static constexpr std::size_t kMostInWindow = 3;
  static constexpr std::chrono::seconds kWindow{60};

  // Records a stop at `now`. True when the page should be loaded again; false once this is the
  // third stop within a minute (a view that keeps dying would otherwise spin for good).
  bool reload_after(Clock::time_point now);

 private:
  std::deque<Clock::time_point> stops_;
};

}  // namespace tavra::desktop
