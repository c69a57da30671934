#pragma once
// Directory listing with the entry's type taken from the listing where the file system gives it.

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>

#include <cerrno>
#include <filesystem>
#include <string_view>

#include "tavra/io_error.hpp"

namespace tavra::inventory_detail {

// A folder in the listing's own sense: links to folders are not folders here.
inline bool is_folder(DIR* d, const dirent& e) {
  if (e.d_type == DT_DIR) return true;
  if (e.d_type != DT_UNKNOWN) return false;
  struct stat st;
  return ::fstatat(::dirfd(d), e.d_name, &st, AT_SYMLINK_NOFOLLOW) == 0 && S_ISDIR(st.st_mode);
}

// Calls fn(DIR*, const dirent&) -> IoStatus for every entry but "." and "..", in listing order.
// Opening or reading the folder fails with the system's error; fn's first error is returned.
template <class Fn>
IoStatus for_each_entry(const std::filesystem::path& dir, Fn&& fn) {
  DIR* d = ::opendir(dir.c_str());
  if (d == nullptr) return fail(io_from_errno(errno));
  IoStatus result;
  while (result) {
    errno = 0;
    const dirent* e = ::readdir(d);
    if (e == nullptr) {
      if (errno != 0) result = fail(io_from_errno(errno));
      break;
    }
    const std::string_view name = e->d_name;
    if (name == "." || name == "..") continue;
    result = fn(d, *e);
  }
  ::closedir(d);
  return result;
}

}  // namespace tavra::inventory_detail
