/*
 * FileLock owns one descriptor and holds a flock on it. acquire opens or creates the lock file and
 * locks it shared or exclusive. share turns a held lock shared. Moves hand the descriptor over and
 * leave -1 behind. Destruction closes it, which releases the lock.
 */
#include "tavra/base/file_lock.hpp"

#include "tavra/base/file_system.hpp"

namespace tavra {

IoResult<std::optional<FileLock>> FileLock::acquire(const std::filesystem::path& path, Mode mode, bool wait) {
  auto fd = open_lock_file(path_text(path));
  if (!fd) return fail(std::move(fd.error()));
  auto locked = lock_file(*fd, mode == Mode::shared ? LockMode::shared : LockMode::exclusive, wait);
  if (!locked) return fail(std::move(locked.error()));
  // False only when `wait` was false and the lock is held in a conflicting mode elsewhere; this is
  // reported as no lock rather than as an error.
  if (!*locked) return std::nullopt;
  return std::optional<FileLock>(FileLock(fd->release()));
}

IoStatus FileLock::share() {
  UniqueFd fd(fd_);  // borrowed: handed back below, never closed here
  auto locked = lock_file(fd, LockMode::shared, true);
  fd.release();
  if (!locked) return fail(std::move(locked.error()));
  return {};
}

FileLock::FileLock(FileLock&& other) noexcept : fd_(other.fd_) { other.fd_ = -1; }

FileLock& FileLock::operator=(FileLock&& other) noexcept {
  if (this != &other) {
    // Closing the current descriptor first drops this object's own lock before it takes the
    // other's.
    UniqueFd(fd_).reset();
    fd_ = other.fd_;
    other.fd_ = -1;
  }
  return *this;
}

FileLock::~FileLock() { UniqueFd closing(fd_); }

}  // namespace tavra
