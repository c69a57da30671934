#pragma once
// An AppHandle for tests: keeps every emitted event with the moment it arrived.

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "app/app_handle.hpp"

namespace tavra::desktop::testing {

struct RecordedEvent {
  std::string name;
  std::string payload;  // compact JSON as emitted
  std::chrono::steady_clock::time_point at;
};

// Thread-safe.
class RecordingAppHandle : public AppHandle {
 public:
  void emit(std::string_view event, std::string payload_json) override {
    {
      std::lock_guard lock(mutex_);
      events_.push_back({std::string(event), std::move(payload_json), std::chrono::steady_clock::now()});
    }
    changed_.notify_all();
  }

  // A copy of everything recorded so far, in arrival order.
  std::vector<RecordedEvent> events() const {
    std::lock_guard lock(mutex_);
    return events_;
  }

  // The recorded events with this name.
  std::vector<RecordedEvent> events_named(std::string_view name) const {
    std::vector<RecordedEvent> out;
    std::lock_guard lock(mutex_);
    for (const auto& e : events_)
      if (e.name == name) out.push_back(e);
    return out;
  }

  // Waits until `done(events so far)` holds; false after `limit` (generous: it only stops a
  // broken test from hanging, it is not a timing assertion). `done` runs under the lock.
  bool wait_until(const std::function<bool(const std::vector<RecordedEvent>&)>& done,
                  std::chrono::milliseconds limit = std::chrono::seconds(20)) const {
    std::unique_lock lock(mutex_);
    return changed_.wait_for(lock, limit, [&] { return done(events_); });
  }

  // Waits until an event with this name and payload has been recorded.
  bool wait_for_event(std::string_view name, std::string_view payload,
                      std::chrono::milliseconds limit = std::chrono::seconds(20)) const {
    return wait_until(
        [&](const std::vector<RecordedEvent>& events) {
          for (const auto& e : events)
            if (e.name == name && e.payload == payload) return true;
          return false;
        },
        limit);
  }

 private:
  mutable std::mutex mutex_;
  mutable std::condition_variable changed_;
  std::vector<RecordedEvent> events_;
};

// Waits until `shared` is the only owner left (so a detached thread holding a copy, such as an
// operation's progress thread, has let go); false after `limit`.
template <class T>
bool wait_until_sole_owner(const std::shared_ptr<T>& shared,
                           std::chrono::milliseconds limit = std::chrono::seconds(20)) {
  const auto end = std::chrono::steady_clock::now() + limit;
  while (shared.use_count() > 1) {
    if (std::chrono::steady_clock::now() > end) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  return true;
}

}  // namespace tavra::desktop::testing
