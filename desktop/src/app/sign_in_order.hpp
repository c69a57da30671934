#pragma once
// The order of overlapping sign-ins: the one that started later wins, whichever server
// answers first.
//
// Each sign-in takes a ticket when it starts and, once the server has confirmed it, asks to
// install: the saves of settings.json and config.json and the replacement of the session then
// run under this order's lock, and a sign-in whose ticket is older than one already let in is
// turned away. Thread-safe; the lock is a plain mutex, never held across a co_await.

#include <cstdint>
#include <mutex>

namespace tavra::desktop {

class SignInOrder {
 public:
  // A ticket for a sign-in starting now, larger than every one handed out before.
  std::uint64_t start();

  // The lock to hold while the sign-in with `ticket` saves and installs; empty (nothing held)
  // when a sign-in that started later has already been let in. Blocks on another sign-in's
  // saves.
  std::unique_lock<std::mutex> begin_install(std::uint64_t ticket);

 private:
  std::mutex mutex_;
  std::uint64_t started_ = 0;    // under mutex_
  std::uint64_t installed_ = 0;  // the newest ticket let in, under mutex_
};

}  // namespace tavra::desktop
