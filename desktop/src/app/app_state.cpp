#include "app/app_state.hpp"

namespace tavra::desktop {

tl::expected<Session, std::string> copy_session(AppState& state) {
  auto live = state.session.lock();
  if (!live) return tl::unexpected(std::string(session_lock_poisoned));
  return Session(*live);
}

tl::expected<void, std::string> cancel_operation(AppState& state) {
  auto slot = state.op.lock();
  if (!slot) return tl::unexpected(std::string(operation_lock_poisoned));
  // Past its point of no return an operation finishes; the request is then dropped.
  if (*slot) (*slot)->request_cancel();
  return {};
}

tl::expected<bool, std::string> operation_running(AppState& state) {
  auto slot = state.op.lock();
  if (!slot) return tl::unexpected(std::string(operation_lock_poisoned));
  return *slot != nullptr;
}

}  // namespace tavra::desktop
