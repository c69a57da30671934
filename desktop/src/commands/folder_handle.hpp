#pragma once
// Open folders for walks that must never leave the tree they start in: every step below the
// first folder goes through the open handle of its parent, and links are never followed.

#include <dirent.h>

#include <memory>
#include <string>
#include <vector>

#include "tavra/io_error.hpp"

namespace tavra::desktop {

struct FolderCloser {
  void operator()(DIR* dir) const;
};
// An open folder; `dirfd(handle.get())` is the descriptor the walk works relative to.
// One owner at a time; not for use from two threads at once.
using FolderHandle = std::unique_ptr<DIR, FolderCloser>;

// Opens `name` inside the folder `parent_fd` (AT_FDCWD: relative to the working folder) for
// listing. With follow_link false a link at `name` is refused (ELOOP/ENOTDIR), so a folder
// swapped for a link is never entered. Fails with the system's error.
IoResult<FolderHandle> open_folder_at(int parent_fd, const char* name, bool follow_link);

struct FolderEntry {
  std::string name;
  unsigned char type = DT_UNKNOWN;  // d_type as the listing gave it
};

// Every entry of an open folder but "." and "..", in listing order. A failed read fails
// the whole listing with the system's error.
IoResult<std::vector<FolderEntry>> list_folder(DIR* dir);

}  // namespace tavra::desktop
