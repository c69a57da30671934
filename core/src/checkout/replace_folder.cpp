#include "replace_folder.hpp"

#include <fcntl.h>
#include <stdio.h>
#include <sys/stat.h>

#include <cerrno>
#include <system_error>

#include "dir_handle.hpp"

namespace tavra {

namespace fs = std::filesystem;

namespace {

bool entry_exists(const fs::path& p) {
  struct stat st;
  return ::lstat(p.c_str(), &st) == 0;
}

IoStatus rename_into_place(const fs::path& staging, const fs::path& target) {
  if (::rename(staging.c_str(), target.c_str()) != 0) return fail(io_from_errno(errno));
  return {};
}

}  // namespace

IoStatus replace_folder(const fs::path& staging, const fs::path& target) {
  if (!entry_exists(target)) return rename_into_place(staging, target);
#ifdef RENAME_EXCHANGE
  if (::renameat2(AT_FDCWD, staging.c_str(), AT_FDCWD, target.c_str(), RENAME_EXCHANGE) == 0) {
    (void)remove_tree(staging);
    return {};
  }
  // Not every file system can swap names; fall back to delete-then-rename.
#endif
  if (auto ok = remove_tree(target); !ok) return ok;
  return rename_into_place(staging, target);
}

}  // namespace tavra
