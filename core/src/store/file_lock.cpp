/*
 * Takes a shared or exclusive flock on a file, creating the file when it is absent, and ties the
 * lock to an owned descriptor whose close releases it.
 */
#include "tavra/file_lock.hpp"

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <cerrno>

namespace tavra {

IoResult<std::optional<FileLock>> FileLock::acquire(const std::filesystem::path& path, Mode mode, bool wait) {
  // Read-only is enough to lock, and works where the folder is writable but the file is not.
  const int fd = ::open(path.c_str(), O_RDONLY | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0666);
  if (fd < 0) return fail(io_from_errno(errno));
  // The descriptor is owned before locking, so every failure path below closes it.
  FileLock lock(fd);
  const int op = (mode == Mode::shared ? LOCK_SH : LOCK_EX) | (wait ? 0 : LOCK_NB);
  while (::flock(fd, op) != 0) {
    if (errno == EINTR) continue;
    // Reached only when wait is false: the lock is held elsewhere, which is reported as an empty
    // optional rather than an error.
    if (errno == EWOULDBLOCK) return std::nullopt;
    return fail(io_from_errno(errno));
  }
  return std::optional<FileLock>(std::move(lock));
}

FileLock::FileLock(FileLock&& other) noexcept : fd_(other.fd_) { other.fd_ = -1; }

FileLock& FileLock::operator=(FileLock&& other) noexcept {
  if (this != &other) {
    if (fd_ >= 0) ::close(fd_);
    fd_ = other.fd_;
    other.fd_ = -1;
  }
  return *this;
}

FileLock::~FileLock() {
  if (fd_ >= 0) ::close(fd_);
}

}  // namespace tavra
