#pragma once
// Folders of a checkout opened and walked by name, one component at a time, never following
// a link: anyone who can write the build root can plant links in a staging folder or an old
// checkout, and none of them may lead a write or a deletion outside it.

#include <filesystem>
#include <string_view>

#include "tavra/io_error.hpp"

namespace tavra {

// An open folder. Movable, not copyable; closes on destruction. Not shared between threads
// while it moves, otherwise any number of threads may use fd() at once.
class DirHandle {
 public:
  // Opens the folder at `path`; its last component must not be a link (the path's earlier
  // components are the caller's and are followed).
  static IoResult<DirHandle> open(const std::filesystem::path& path);
  // Makes the folder `path`, which must not exist yet, and opens it.
  static IoResult<DirHandle> create_new(const std::filesystem::path& path);

  DirHandle(DirHandle&& other) noexcept;
  DirHandle& operator=(DirHandle&& other) noexcept;
  DirHandle(const DirHandle&) = delete;
  DirHandle& operator=(const DirHandle&) = delete;
  ~DirHandle();

  int fd() const { return fd_; }

  // The folder `rel` ("/"-separated, no empty, "." or ".." component) below this one, making
  // what is missing. A component that is a link or not a folder fails with the system's error.
  // Safe to call from several threads at once on one handle.
  IoResult<DirHandle> make_path(std::string_view rel) const;

 private:
  explicit DirHandle(int fd) : fd_(fd) {}
  int fd_ = -1;
};

// Deletes `path` and everything below it without following any link inside it (a link is
// removed, not what it points to). A missing `path` is not an error. Blocks on the file system.
IoStatus remove_tree(const std::filesystem::path& path);

}  // namespace tavra
