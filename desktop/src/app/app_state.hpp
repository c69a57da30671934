#pragma once
// The one managed value every command works against: the session and the operation slot.
//
// Rules: a command copies the session (copy_session) and works on its copy without a lock;
// what changes the session is written back under the lock with a save of desktop.json
// (write_back_session). The session lock and the operation lock are never held together by
// one thread (a debug build asserts it). Guards are never kept across a co_await.

#include <memory>
#include <string>
#include <string_view>

#include <tl/expected.hpp>

#include "app/poison_mutex.hpp"
#include "app/session.hpp"
#include "app/sign_in_order.hpp"
#include "tavra/op_handle.hpp"

namespace tavra::desktop {

inline constexpr std::string_view session_lock_poisoned = "session lock poisoned";
inline constexpr std::string_view operation_lock_poisoned = "operation lock poisoned";

// Created once at start-up and shared by every command for the life of the process; not
// movable. Thread-safe through its two mutexes (and the sign-in order's own).
struct AppState {
  explicit AppState(Session initial = {}) : session(std::move(initial), this), op(nullptr, this) {}

  PoisonMutex<Session> session;
  // The operation slot: the running long operation's handle, nullptr when idle.
  PoisonMutex<std::shared_ptr<OpHandle>> op;
  // Which of two overlapping sign-ins installs its session: the later one.
  SignInOrder sign_ins;
};

// A deep copy of the live session, the lock released at once.
// Blocks on: the session lock. Fails with "session lock poisoned".
tl::expected<Session, std::string> copy_session(AppState& state);

// Locks the session, calls change(live session), then saves desktop.json while still holding
// the lock, and releases it. The change stays in memory when the save fails.
// Blocks on: the session lock, the file write. Fails with "session lock poisoned" (nothing
// changed) or the save's text (save_desktop_prefs).
template <class Change>
tl::expected<void, std::string> write_back_session(AppState& state, Change&& change);

// Sets the cancel flag of the operation registered now, if any; later operations are never
// affected (each gets a fresh handle). Blocks on: the operation lock.
// Fails with "operation lock poisoned".
tl::expected<void, std::string> cancel_operation(AppState& state);

// Whether an operation holds the slot now (a snapshot; nothing is claimed).
// Blocks on: the operation lock. Fails with "operation lock poisoned".
tl::expected<bool, std::string> operation_running(AppState& state);

}  // namespace tavra::desktop

#include "app/desktop_prefs.hpp"

namespace tavra::desktop {

template <class Change>
tl::expected<void, std::string> write_back_session(AppState& state, Change&& change) {
  auto live = state.session.lock();
  if (!live) return tl::unexpected(std::string(session_lock_poisoned));
  std::forward<Change>(change)(*live);
  return save_desktop_prefs(*live);
}

}  // namespace tavra::desktop
