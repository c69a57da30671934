/*
 * Opens folders without following a final link, and makes or deletes trees through open
 * descriptors. DirHandle owns one descriptor. make_path descends one component at a time with
 * openat and makes what is missing. remove_tree opens the parent and hands the entry to
 * remove_entry, which recurses with remove_below: each folder is emptied through a duplicated
 * descriptor, then removed.
 */
#include "dir_handle.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <string>

namespace tavra {

namespace fs = std::filesystem;

namespace {

// O_NOFOLLOW fails a final link with ELOOP; O_DIRECTORY fails a non-folder with ENOTDIR.
constexpr int kDirFlags = O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC;

// Open; on ENOENT make the folder, accepting EEXIST from a concurrent maker, then open once more.
// On failure errno is left set for the caller.
int open_or_make(int parent, const std::string& name) {
  for (int attempt = 0; attempt < 2; ++attempt) {
    const int fd = ::openat(parent, name.c_str(), kDirFlags);
    if (fd >= 0 || errno != ENOENT || attempt == 1) return fd;
    // Another worker may make the same folder at the same moment.
    if (::mkdirat(parent, name.c_str(), 0777) != 0 && errno != EEXIST) return -1;
  }
  return -1;
}

// Declared ahead because remove_entry and remove_below call each other.
IoStatus remove_below(int dir);

// Removes the entry `name` of the folder `parent`: a link or file is unlinked, a folder is
// opened without following links, emptied and removed.
IoStatus remove_entry(int parent, const char* name) {
  if (::unlinkat(parent, name, 0) == 0) return {};
  if (errno == ENOENT) return {};
  // Kept because openat below overwrites errno.
  const int unlink_err = errno;
  // Unlinking a folder fails with EISDIR on some systems and EPERM on others.
  if (unlink_err != EISDIR && unlink_err != EPERM) return fail(io_from_errno(unlink_err));
  const int fd = ::openat(parent, name, kDirFlags);
  // ENOTDIR means the entry was not a folder after all, so the unlink error is the one reported.
  if (fd < 0) return fail(io_from_errno(errno == ENOTDIR ? unlink_err : errno));
  IoStatus emptied = remove_below(fd);
  ::close(fd);
  if (!emptied) return emptied;
  // ENOENT means someone else removed it meanwhile, which is the wanted outcome.
  if (::unlinkat(parent, name, AT_REMOVEDIR) != 0 && errno != ENOENT) return fail(io_from_errno(errno));
  return {};
}

IoStatus remove_below(int dir) {
  // closedir closes what fdopendir took, so a duplicate is listed and `dir` stays open for
  // unlinkat.
  const int listing = ::fcntl(dir, F_DUPFD_CLOEXEC, 0);
  if (listing < 0) return fail(io_from_errno(errno));
  DIR* d = ::fdopendir(listing);
  if (d == nullptr) {
    const int err = errno;
    ::close(listing);
    return fail(io_from_errno(err));
  }
  IoStatus result;
  for (;;) {
    // Cleared so a null readdir can tell the end of the listing from an error.
    errno = 0;
    const dirent* e = ::readdir(d);
    if (e == nullptr) {
      if (errno != 0) result = fail(io_from_errno(errno));
      break;
    }
    if (std::strcmp(e->d_name, ".") == 0 || std::strcmp(e->d_name, "..") == 0) continue;
    result = remove_entry(dir, e->d_name);
    if (!result) break;
  }
  ::closedir(d);
  return result;
}

}  // namespace

IoResult<DirHandle> DirHandle::open(const fs::path& path) {
  const int fd = ::open(path.c_str(), kDirFlags);
  if (fd < 0) return fail(io_from_errno(errno));
  return DirHandle(fd);
}

IoResult<DirHandle> DirHandle::create_new(const fs::path& path) {
  if (::mkdir(path.c_str(), 0777) != 0) return fail(io_from_errno(errno));
  return open(path);
}

// The moved-from handle gets -1, so its destructor closes nothing.
DirHandle::DirHandle(DirHandle&& other) noexcept : fd_(other.fd_) { other.fd_ = -1; }

DirHandle& DirHandle::operator=(DirHandle&& other) noexcept {
  if (this != &other) {
    if (fd_ >= 0) ::close(fd_);
    fd_ = other.fd_;
    other.fd_ = -1;
  }
  return *this;
}

DirHandle::~DirHandle() {
  if (fd_ >= 0) ::close(fd_);
}

IoResult<DirHandle> DirHandle::make_path(std::string_view rel) const {
  if (rel.empty()) {
    // An empty `rel` yields an independent duplicate of this folder.
    const int same = ::fcntl(fd_, F_DUPFD_CLOEXEC, 0);
    if (same < 0) return fail(io_from_errno(errno));
    return DirHandle(same);
  }
  int current = fd_;
  int owned = -1;
  std::size_t start = 0;
  for (;;) {
    const std::size_t slash = rel.find('/', start);
    const std::size_t end = slash == std::string_view::npos ? rel.size() : slash;
    const int next = open_or_make(current, std::string(rel.substr(start, end - start)));
    // Saved before close can clobber errno.
    const int err = errno;
    // Each intermediate descriptor is closed once the next is open; fd_ itself never is, because
    // `owned` starts at -1.
    if (owned >= 0) ::close(owned);
    if (next < 0) return fail(io_from_errno(err));
    current = owned = next;
    if (slash == std::string_view::npos) break;
    start = slash + 1;
  }
  return DirHandle(owned);
}

IoStatus remove_tree(const fs::path& path) {
  const fs::path name = path.filename();
  // A trailing slash gives an empty filename, so "a/b/" is refused here.
  if (name.empty() || name == "." || name == "..") return fail(io_from_errno(EINVAL));
  const fs::path parent = path.has_parent_path() ? path.parent_path() : fs::path(".");
  // The parent path is followed, links included; only what lies inside is protected. A missing
  // parent means there is nothing to remove.
  const int fd = ::open(parent.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) {
    if (errno == ENOENT) return {};
    return fail(io_from_errno(errno));
  }
  IoStatus ok = remove_entry(fd, name.c_str());
  ::close(fd);
  return ok;
}

}  // namespace tavra
