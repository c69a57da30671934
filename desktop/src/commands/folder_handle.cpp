/*
 * Opens folders relative to an open parent descriptor and lists their entries, so a walk can go
 * down one handle at a time; the returned FolderHandle's DIR owns the descriptor.
 */
#include "commands/folder_handle.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <string_view>

namespace tavra::desktop {

void FolderCloser::operator()(DIR* dir) const { ::closedir(dir); }

IoResult<FolderHandle> open_folder_at(int parent_fd, const char* name, bool follow_link) {
  const int flags = O_RDONLY | O_DIRECTORY | O_CLOEXEC | (follow_link ? 0 : O_NOFOLLOW);
  const int fd = ::openat(parent_fd, name, flags);
  if (fd < 0) return fail(io_from_errno(errno));
  DIR* dir = ::fdopendir(fd);
  if (dir == nullptr) {
    // errno is saved before close can overwrite it; no DIR owns the descriptor yet, so it is
    // closed here.
    const int err = errno;
    ::close(fd);
    return fail(io_from_errno(err));
  }
  return FolderHandle(dir);
}

IoResult<std::vector<FolderEntry>> list_folder(DIR* dir) {
  std::vector<FolderEntry> entries;
  for (;;) {
    // readdir returns null both at the end and on error; clearing errno first tells the two apart.
    errno = 0;
    const dirent* e = ::readdir(dir);
    if (e == nullptr) {
      if (errno != 0) return fail(io_from_errno(errno));
      return entries;
    }
    const std::string_view name = e->d_name;
    if (name == "." || name == "..") continue;
    entries.push_back({std::string(name), e->d_type});
  }
}

}  // namespace tavra::desktop
