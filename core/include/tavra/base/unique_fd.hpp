#pragma once
// An owning file descriptor.

#include <utility>

#include "tavra/base/io_error.hpp"

namespace tavra {

// Closes its descriptor when destroyed. Movable, not copyable; one owner at a time, while
// any number of threads may use get() at once.
class UniqueFd {
 public:
  UniqueFd() = default;
  explicit UniqueFd(int fd) : fd_(fd) {}
  UniqueFd(UniqueFd&& other) noexcept : fd_(std::exchange(other.fd_, -1)) {}
  UniqueFd& operator=(UniqueFd&& other) noexcept {
    if (this != &other) reset(std::exchange(other.fd_, -1));
    return *this;
  }
  UniqueFd(const UniqueFd&) = delete;
  UniqueFd& operator=(const UniqueFd&) = delete;
  ~UniqueFd() { reset(); }

  int get() const { return fd_; }
  explicit operator bool() const { return fd_ >= 0; }
  // Gives up ownership without closing.
  int release() { return std::exchange(fd_, -1); }
  // Closes the descriptor held (errors ignored) and takes `fd`.
  void reset(int fd = -1);
  // Closes the descriptor and reports the system's error; an interrupted close counts as
  // done, since the descriptor is gone either way.
  IoStatus close();

 private:
  int fd_ = -1;
};

}  // namespace tavra
