#pragma once
// How the command layer reaches the page: named events with a compact JSON payload.

#include <string>
#include <string_view>

namespace tavra::desktop {

// The window host implements this by posting to its main thread; tests record the events.
// emit may be called from any thread and never blocks on the page; a failed emit is dropped.
class AppHandle {
 public:
  virtual ~AppHandle() = default;
  virtual void emit(std::string_view event, std::string payload_json) = 0;
};

}  // namespace tavra::desktop
