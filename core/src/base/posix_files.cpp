// The file system calls of the library, for POSIX systems. Everything the core asks of the
// system's files goes through here.

#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <stdio.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstring>
#include <string>
#include <system_error>
#include <utility>
#include <vector>

#include "tavra/base/dir_handle.hpp"
#include "tavra/base/file_system.hpp"
#include "tavra/base/file_write.hpp"
#include "tavra/base/unique_fd.hpp"

namespace tavra {

namespace fs = std::filesystem;

namespace {

// O_DIRECTORY makes a non-folder fail with ENOTDIR, and O_NOFOLLOW makes a link fail with ELOOP;
// these are the two codes folder_walk treats as not a folder.
constexpr int kDirFlags = O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC;

// Reads errno at once, so it must be called before any other call that could change it.
tl::unexpected<IoError> fail_errno() { return fail(io_from_errno(errno)); }

IoResult<UniqueFd> opened(int fd) {
  if (fd < 0) return fail_errno();
  return UniqueFd(fd);
}

EntryKind kind_of_mode(mode_t mode) {
  if (S_ISREG(mode)) return EntryKind::file;
  if (S_ISDIR(mode)) return EntryKind::folder;
  if (S_ISLNK(mode)) return EntryKind::link;
  return EntryKind::other;
}

// The modification time comes out in nanoseconds: 2 s and 5 ns give 2000000005.
FileInfo info_of(const struct stat& st) {
  return FileInfo{kind_of_mode(st.st_mode), static_cast<std::uint64_t>(st.st_size),
                  static_cast<std::int64_t>(st.st_mtim.tv_sec) * 1000000000 + st.st_mtim.tv_nsec};
}

// DT_UNKNOWN is kept apart because some file systems leave d_type unset, and callers then ask the
// entry itself (is_folder, folder_walk).
EntryKind kind_of_listing(unsigned char type) {
  switch (type) {
    case DT_UNKNOWN: return EntryKind::unknown;
    case DT_REG: return EntryKind::file;
    case DT_DIR: return EntryKind::folder;
    case DT_LNK: return EntryKind::link;
    default: return EntryKind::other;
  }
}

// A handler that does nothing, so SIGXFSZ no longer ends the process and the write that passed the
// size limit fails instead.
void on_file_size_signal(int) {}

}  // namespace

// ---- descriptors and whole files

void UniqueFd::reset(int fd) {
  if (fd_ >= 0) ::close(fd_);
  fd_ = fd;
}

// fd_ is cleared before closing, so a descriptor is never closed twice; EINTR from close is not
// reported.
IoStatus UniqueFd::close() {
  const int fd = std::exchange(fd_, -1);
  if (fd >= 0 && ::close(fd) != 0 && errno != EINTR) return fail_errno();
  return {};
}

IoResult<UniqueFd> open_for_reading(const std::string& path, bool sequential) {
  auto fd = opened(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
  // Only a hint: its result is ignored.
  if (fd && sequential) ::posix_fadvise(fd->get(), 0, 0, POSIX_FADV_SEQUENTIAL);
  return fd;
}

IoResult<UniqueFd> open_for_writing(const std::string& path, unsigned mode) {
  // O_TRUNC empties an existing file, and `mode` (less the umask) applies only when the file is
  // created.
  return opened(::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, static_cast<mode_t>(mode)));
}

IoResult<UniqueFd> open_lock_file(const std::string& path) {
  // Read-only is enough to lock, and works where the folder is writable but the file is not.
  return opened(::open(path.c_str(), O_RDONLY | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0666));
}

// Returns an empty UniqueFd when an unnamed file is not possible: no O_TMPFILE, no usable /proc
// (checked once per process), or a failed open. Callers must test the result.
UniqueFd open_unnamed_file(const std::string& folder, unsigned mode) {
#ifdef O_TMPFILE
  // Naming it later goes through /proc, which a sandbox may hide.
  static const bool can_name = ::access("/proc/self/fd", X_OK) == 0;
  if (!can_name) return UniqueFd();
  return UniqueFd(::open(folder.c_str(), O_TMPFILE | O_WRONLY | O_CLOEXEC, static_cast<mode_t>(mode)));
#else
  (void)folder;
  (void)mode;
  return UniqueFd();
#endif
}

IoStatus link_unnamed_file(const UniqueFd& fd, const std::string& path) {
  const std::string self = "/proc/self/fd/" + std::to_string(fd.get());
  // AT_SYMLINK_FOLLOW links the open file itself rather than the /proc entry. linkat never
  // replaces, so an existing `path` fails with EEXIST.
  if (::linkat(AT_FDCWD, self.c_str(), AT_FDCWD, path.c_str(), AT_SYMLINK_FOLLOW) != 0) return fail_errno();
  return {};
}

std::string unique_temporary_name() {
  static std::atomic<std::uint64_t> counter{0};
  // The process id plus a counter shared by all threads, e.g. "4711-0", then "4711-1".
  return std::to_string(::getpid()) + "-" + std::to_string(counter.fetch_add(1));
}

// Retries when interrupted. 0 means end of file, and a count below buf.size() is allowed.
IoResult<std::size_t> read_some(const UniqueFd& fd, std::span<std::uint8_t> buf) {
  while (true) {
    const ssize_t n = ::read(fd.get(), buf.data(), buf.size());
    if (n >= 0) return static_cast<std::size_t>(n);
    if (errno != EINTR) return fail_errno();
  }
}

IoResult<std::size_t> write_some(int fd, std::span<const std::uint8_t> data) {
  while (true) {
    const ssize_t n = ::write(fd, data.data(), data.size());
    if (n >= 0) return static_cast<std::size_t>(n);
    if (errno != EINTR) return fail_errno();
  }
}

IoResult<FileInfo> file_info(const UniqueFd& fd) {
  struct stat st;
  if (::fstat(fd.get(), &st) != 0) return fail_errno();
  return info_of(st);
}

IoResult<FileInfo> file_info(const std::string& path, bool follow_link) {
  struct stat st;
  // With follow_link false, a link is described itself rather than its target.
  if ((follow_link ? ::stat(path.c_str(), &st) : ::lstat(path.c_str(), &st)) != 0) return fail_errno();
  return info_of(st);
}

IoStatus replace_file(const std::string& from, const std::string& to) {
  // rename replaces an existing `to` in one step, and only within one file system.
  if (::rename(from.c_str(), to.c_str()) != 0) return fail_errno();
  return {};
}

IoStatus exchange_names(const std::string& a, const std::string& b) {
#ifdef RENAME_EXCHANGE
  // Swaps two existing names in one step; without RENAME_EXCHANGE it fails with ENOSYS.
  if (::renameat2(AT_FDCWD, a.c_str(), AT_FDCWD, b.c_str(), RENAME_EXCHANGE) != 0) return fail_errno();
  return {};
#else
  (void)a;
  (void)b;
  return fail(io_from_errno(ENOSYS));
#endif
}

IoStatus rename_no_replace(const std::string& from, const std::string& to) {
#ifdef RENAME_NOREPLACE
  // An existing `to` fails with EEXIST; where the flag is not supported (EINVAL or ENOSYS), the
  // plain rename below runs and replaces it.
  if (::renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE) == 0) return {};
  if (errno != EINVAL && errno != ENOSYS) return fail_errno();
#endif
  return replace_file(from, to);
}

IoStatus remove_file(const std::string& path) {
  if (::unlink(path.c_str()) != 0) return fail_errno();
  return {};
}

IoStatus make_folder(const std::string& path) {
  if (::mkdir(path.c_str(), 0777) != 0) return fail_errno();
  return {};
}

IoStatus make_folders(const std::string& path) {
  std::error_code ec;
  // Folders that already exist are not an error.
  fs::create_directories(path, ec);
  if (ec) return fail(io_from_errno(ec.value()));
  return {};
}

IoResult<bool> lock_file(const UniqueFd& fd, LockMode mode, bool wait) {
  // LOCK_NB makes a held lock come back as false (EWOULDBLOCK) instead of waiting; an interrupted
  // wait starts again.
  const int op = (mode == LockMode::shared ? LOCK_SH : LOCK_EX) | (wait ? 0 : LOCK_NB);
  while (::flock(fd.get(), op) != 0) {
    if (errno == EINTR) continue;
    if (errno == EWOULDBLOCK) return false;
    return fail_errno();
  }
  return true;
}

// Installs the handler only while SIGXFSZ still has its default action, leaving any handler the
// host program set in place.
void keep_file_size_signal_from_killing() {
  struct sigaction current {};
  if (::sigaction(SIGXFSZ, nullptr, &current) != 0) return;
  if ((current.sa_flags & SA_SIGINFO) != 0 || current.sa_handler != SIG_DFL) return;
  struct sigaction quiet {};
  quiet.sa_handler = on_file_size_signal;
  quiet.sa_flags = SA_RESTART;
  sigemptyset(&quiet.sa_mask);
  ::sigaction(SIGXFSZ, &quiet, nullptr);
}

// ---- folders

namespace {

// Makes at most one folder: a missing name is made and then opened once more, and EEXIST from a
// rival maker still leads to the open. -1 comes back with errno set.
int open_or_make(int parent, const std::string& name) {
  for (int attempt = 0; attempt < 2; ++attempt) {
    const int fd = ::openat(parent, name.c_str(), kDirFlags);
    if (fd >= 0 || errno != ENOENT || attempt == 1) return fd;
    // Another worker may make the same folder at the same moment.
    if (::mkdirat(parent, name.c_str(), 0777) != 0 && errno != EEXIST) return -1;
  }
  return -1;
}

// Reads the listing of `dir` through a descriptor of its own, calling fn(name, d_type).
template <class Fn>
IoStatus list_fd(int dir, Fn&& fn) {
  // A duplicate is listed so that closedir closes it and not `dir`.
  const int listing = ::fcntl(dir, F_DUPFD_CLOEXEC, 0);
  if (listing < 0) return fail_errno();
  DIR* d = ::fdopendir(listing);
  if (d == nullptr) {
    const int err = errno;
    ::close(listing);
    return fail(io_from_errno(err));
  }
  // The copy shares its position with `dir`: start from the top whatever listed it before.
  ::rewinddir(d);
  IoStatus result;
  for (;;) {
    // readdir returns null both at the end and on error; only errno set afresh tells them apart.
    errno = 0;
    const dirent* e = ::readdir(d);
    if (e == nullptr) {
      if (errno != 0) result = fail_errno();
      break;
    }
    if (std::strcmp(e->d_name, ".") == 0 || std::strcmp(e->d_name, "..") == 0) continue;
    // The first failure from fn stops the listing and is returned after the folder is closed.
    result = fn(e->d_name, e->d_type);
    if (!result) break;
  }
  ::closedir(d);
  return result;
}

}  // namespace

IoResult<DirHandle> DirHandle::open(const std::string& path, bool follow_link) {
  // follow_link clears O_NOFOLLOW, so a link to a folder opens that folder.
  auto fd = opened(::open(path.c_str(), follow_link ? (kDirFlags & ~O_NOFOLLOW) : kDirFlags));
  if (!fd) return fail(std::move(fd.error()));
  return DirHandle(std::move(*fd));
}

IoResult<DirHandle> DirHandle::create_new(const fs::path& path) {
  // A folder that already exists fails with EEXIST rather than being reused.
  if (auto ok = make_folder(path_text(path)); !ok) return fail(std::move(ok.error()));
  return open(path);
}

IoResult<DirHandle> DirHandle::open_folder(const std::string& name, bool follow_link) const {
  auto fd = opened(::openat(fd_.get(), name.c_str(), follow_link ? (kDirFlags & ~O_NOFOLLOW) : kDirFlags));
  if (!fd) return fail(std::move(fd.error()));
  return DirHandle(std::move(*fd));
}

// An empty `rel` gives a new descriptor for this same folder. Otherwise each part is opened or
// made under the one before: "a/b" opens or makes "a" here, then "b" inside it. Each step's
// descriptor replaces and closes the previous one.
IoResult<DirHandle> DirHandle::make_path(std::string_view rel) const {
  if (rel.empty()) {
    auto same = opened(::fcntl(fd_.get(), F_DUPFD_CLOEXEC, 0));
    if (!same) return fail(std::move(same.error()));
    return DirHandle(std::move(*same));
  }
  UniqueFd owned;
  std::size_t start = 0;
  for (;;) {
    const std::size_t slash = rel.find('/', start);
    const std::size_t end = slash == std::string_view::npos ? rel.size() : slash;
    const int next = open_or_make(owned ? owned.get() : fd_.get(), std::string(rel.substr(start, end - start)));
    // errno still holds open_or_make's failure.
    if (next < 0) return fail_errno();
    owned.reset(next);
    if (slash == std::string_view::npos) break;
    start = slash + 1;
  }
  return DirHandle(std::move(owned));
}

IoResult<UniqueFd> DirHandle::create_file(const std::string& name) const {
  // O_EXCL with O_NOFOLLOW fails when the name exists in any form, a link included.
  return opened(::openat(fd_.get(), name.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666));
}

IoResult<FileInfo> DirHandle::entry_info(const std::string& name) const {
  struct stat st;
  // AT_SYMLINK_NOFOLLOW describes a link itself.
  if (::fstatat(fd_.get(), name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) return fail_errno();
  return info_of(st);
}

bool DirHandle::is_folder(const DirEntry& entry) const {
  if (entry.kind != EntryKind::unknown) return entry.kind == EntryKind::folder;
  // Used only when the listing gave no kind; an entry that cannot be examined counts as not a
  // folder.
  auto info = entry_info(entry.name);
  return info && info->kind == EntryKind::folder;
}

IoStatus DirHandle::remove_file(const std::string& name) const {
  if (::unlinkat(fd_.get(), name.c_str(), 0) != 0) return fail_errno();
  return {};
}

IoStatus DirHandle::remove_folder(const std::string& name) const {
  if (::unlinkat(fd_.get(), name.c_str(), AT_REMOVEDIR) != 0) return fail_errno();
  return {};
}

// Locks the folder's own descriptor exclusively; false when another holder has it.
IoResult<bool> DirHandle::try_lock() const { return lock_file(fd_, LockMode::exclusive, false); }

IoStatus DirHandle::lock() const {
  auto locked = lock_file(fd_, LockMode::exclusive, true);
  if (!locked) return fail(std::move(locked.error()));
  return {};
}

bool DirHandle::is_at(const std::string& path) const {
  struct stat mine;
  struct stat there;
  // lstat, so a link at `path` pointing to this folder does not match; any failure gives false.
  if (::fstat(fd_.get(), &mine) != 0 || ::lstat(path.c_str(), &there) != 0) return false;
  // The same device and inode means the same folder, whatever name reached it.
  return mine.st_dev == there.st_dev && mine.st_ino == there.st_ino;
}

IoStatus DirHandle::for_each_entry(const std::function<IoStatus(const DirEntry&)>& fn) const {
  // One DirEntry is reused for every call, so fn must copy whatever it keeps.
  DirEntry entry;
  return list_fd(fd_.get(), [&](const char* name, unsigned char type) {
    entry.name = name;
    entry.kind = kind_of_listing(type);
    return fn(entry);
  });
}

// The whole listing is gathered before returning, in the order readdir gave it.
IoResult<std::vector<DirEntry>> DirHandle::entries() const {
  std::vector<DirEntry> out;
  auto listed = list_fd(fd_.get(), [&](const char* name, unsigned char type) -> IoStatus {
    out.push_back({name, kind_of_listing(type)});
    return {};
  });
  if (!listed) return fail(std::move(listed.error()));
  return out;
}

}  // namespace tavra
