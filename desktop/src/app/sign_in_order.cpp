/*
 * Hands out rising tickets and admits an install unless its ticket is older than the newest
 * admitted.
 */
#include "app/sign_in_order.hpp"

namespace tavra::desktop {

std::uint64_t SignInOrder::start() {
  const std::lock_guard held(mutex_);
  return ++started_;
}

std::unique_lock<std::mutex> SignInOrder::begin_install(std::uint64_t ticket) {
  std::unique_lock held(mutex_);
  if (ticket < installed_) return {};
  installed_ = ticket;
  return held;
}

}  // namespace tavra::desktop
