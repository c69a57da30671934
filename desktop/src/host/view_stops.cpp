/*
 * Keeps the stop times of the last minute; a third stop within that window refuses the reload.
 */
#include "host/view_stops.hpp"

namespace tavra::desktop {

bool ViewStops::reload_after(Clock::time_point now) {
  while (!stops_.empty() && now - stops_.front() >= kWindow) stops_.pop_front();
  stops_.push_back(now);
  return stops_.size() < kMostInWindow;
}

}  // namespace tavra::desktop
