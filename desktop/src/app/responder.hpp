#pragma once
// The way back to the page for one command call. No GUI dependency: the command layer and its
// tests use this header alone.

#include <atomic>
#include <functional>
#include <memory>
#include <string>
#include <utility>

#include <tl/expected.hpp>

#include "app/command_result.hpp"

namespace tavra::desktop {

// What the page receives when every copy of a Responder is gone without an answer.
inline constexpr const char* kUnansweredCommandError = "the command ended without an answer";

// A copyable handle to one pending call. Thread-safe: respond may be called from any thread,
// by any copy; the first answer is delivered and later ones are ignored. When the last copy is
// destroyed unanswered, the page receives kUnansweredCommandError, so a call never hangs.
// The host's delivery function posts the answer to its main thread and never blocks.
class Responder {
 public:
  using Deliver = std::function<void(CommandResult)>;

  // `deliver` is called exactly once, on the thread that answers (or drops the last copy).
  explicit Responder(Deliver deliver) : state_(std::make_shared<State>(std::move(deliver))) {}

  // Sends the JSON answer or the error string. Answers false when the call was already answered.
  bool respond(CommandResult result) const {
    if (state_->answered.exchange(true)) return false;
    state_->deliver(std::move(result));
    return true;
  }

  bool answered() const { return state_->answered.load(); }

 private:
  struct State {
    explicit State(Deliver d) : deliver(std::move(d)) {}
    State(const State&) = delete;
    State& operator=(const State&) = delete;
    ~State() {
      if (!answered.exchange(true)) deliver(tl::unexpected(std::string(kUnansweredCommandError)));
    }
    std::atomic<bool> answered{false};
    Deliver deliver;
  };
  std::shared_ptr<State> state_;
};

}  // namespace tavra::desktop
