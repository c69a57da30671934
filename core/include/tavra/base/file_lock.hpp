#pragma once
// Advisory locks between processes (flock on a lock file), for the store and for checkout
// targets. A lock belongs to its open file, so two holders in one process exclude each other
// as two processes do.

#include <filesystem>
#include <optional>

#include "tavra/base/io_error.hpp"

namespace tavra {

// A held lock; released when destroyed. The lock file itself stays: deleting it would let a
// later locker lock a new file while an earlier one still holds the old. Movable, not
// copyable; a single FileLock is not for concurrent use.
class FileLock {
 public:
  enum class Mode { shared, exclusive };

  // Opens `path` (created when missing, never through a link) and locks it in `mode`. With
  // `wait` it blocks until the lock is granted; without, a lock that another holder excludes
  // gives none at once. Opening or locking errors are the system's.
  static IoResult<std::optional<FileLock>> acquire(const std::filesystem::path& path, Mode mode, bool wait);

  // Turns a held exclusive lock into a shared one, waiting while another holds it alone (the
  // system drops the old lock before it grants the new one). Fails with the system's error.
  IoStatus share();

  FileLock(FileLock&& other) noexcept;
  FileLock& operator=(FileLock&& other) noexcept;
  FileLock(const FileLock&) = delete;
  FileLock& operator=(const FileLock&) = delete;
  ~FileLock();

 private:
  explicit FileLock(int fd) : fd_(fd) {}
  int fd_ = -1;
};

}  // namespace tavra
