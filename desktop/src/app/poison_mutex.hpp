#pragma once
// A mutex over a value that carries a poison mark: once a holder's scope is left by an
// exception, every later lock sees the mark, for good.
//
//   PoisonMutex<Session> session;
//   auto guard = session.lock();
//   if (!guard) return tl::unexpected(std::string(session_lock_poisoned));
//   guard->game = "x";
//
// Thread-safety: lock() may be called from any thread. A Guard must be released on the thread
// that took it, so never keep one across a co_await.

#include <atomic>
#include <cassert>
#include <exception>
#include <mutex>
#include <utility>

namespace tavra::desktop {

namespace detail {
// The exclusion group whose lock this thread holds (see PoisonMutex's group).
inline thread_local const void* held_group = nullptr;
}  // namespace detail

template <class T>
class PoisonMutex {
 public:
  // Holds the lock while non-empty. Empty when the lock was poisoned (and already released).
  class Guard {
   public:
    Guard() = default;
    Guard(Guard&& other) noexcept
        : owner_(std::exchange(other.owner_, nullptr)),
          exceptions_at_lock_(other.exceptions_at_lock_),
          previous_group_(other.previous_group_) {}
    Guard& operator=(Guard&& other) noexcept {
      if (this != &other) {
        release();
        owner_ = std::exchange(other.owner_, nullptr);
        exceptions_at_lock_ = other.exceptions_at_lock_;
        previous_group_ = other.previous_group_;
      }
      return *this;
    }
    Guard(const Guard&) = delete;
    Guard& operator=(const Guard&) = delete;
    ~Guard() { release(); }

    explicit operator bool() const { return owner_ != nullptr; }
    T& operator*() const { return owner_->value_; }
    T* operator->() const { return &owner_->value_; }

    // Releases the lock early; the guard is empty afterwards. A release during stack
    // unwinding by an exception sets the poison mark.
    void release() {
      if (!owner_) return;
      if (std::uncaught_exceptions() > exceptions_at_lock_) owner_->poisoned_.store(true);
      if (owner_->group_) detail::held_group = previous_group_;
      owner_->mutex_.unlock();
      owner_ = nullptr;
    }

   private:
    friend class PoisonMutex;
    PoisonMutex* owner_ = nullptr;
    int exceptions_at_lock_ = 0;
    const void* previous_group_ = nullptr;
  };

  // `group`: locks of one group are never held together by one thread; a debug build asserts
  // it. nullptr = no group.
  explicit PoisonMutex(T value = T{}, const void* group = nullptr) : value_(std::move(value)), group_(group) {}
  PoisonMutex(const PoisonMutex&) = delete;
  PoisonMutex& operator=(const PoisonMutex&) = delete;

  // Blocks until the lock is free. An empty guard when the mark is set (the lock is then
  // released again at once). Never throws beyond what std::mutex::lock throws.
  Guard lock() {
    assert((group_ == nullptr || detail::held_group != group_) && "two locks of one group held together");
    mutex_.lock();
    if (poisoned_.load()) {
      mutex_.unlock();
      return Guard{};
    }
    Guard g;
    g.owner_ = this;
    g.exceptions_at_lock_ = std::uncaught_exceptions();
    if (group_) {
      g.previous_group_ = detail::held_group;
      detail::held_group = group_;
    }
    return g;
  }

  // Whether the mark is set. A snapshot only.
  bool poisoned() const { return poisoned_.load(); }

 private:
  std::mutex mutex_;
  std::atomic<bool> poisoned_{false};
  T value_;
  const void* group_;
};

}  // namespace tavra::desktop
