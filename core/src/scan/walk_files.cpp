#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <string_view>

#include "tavra/scan.hpp"

namespace tavra {

namespace fs = std::filesystem;

namespace {

enum class EntryType { directory, regular, other };

// The listing's own type; an lstat only when the file system leaves it unknown. An entry
// that vanished since the listing named it is simply not there.
IoResult<EntryType> entry_type(DIR* d, const dirent* e) {
  switch (e->d_type) {
    case DT_DIR: return EntryType::directory;
    case DT_REG: return EntryType::regular;
    case DT_UNKNOWN: break;
    default: return EntryType::other;  // links, fifos, sockets, devices
  }
  struct stat st;
  if (::fstatat(::dirfd(d), e->d_name, &st, AT_SYMLINK_NOFOLLOW) != 0) {
    if (errno == ENOENT) return EntryType::other;
    return fail(io_from_errno(errno));
  }
  if (S_ISDIR(st.st_mode)) return EntryType::directory;
  if (S_ISREG(st.st_mode)) return EntryType::regular;
  return EntryType::other;
}

struct DirCloser {
  DIR* d;
  ~DirCloser() { ::closedir(d); }
};

}  // namespace

IoResult<std::vector<fs::path>> walk_files(const fs::path& dir) {
  std::vector<fs::path> stack{dir};
  std::vector<fs::path> files;
  while (!stack.empty()) {
    const fs::path folder = std::move(stack.back());
    stack.pop_back();
    DIR* d = ::opendir(folder.c_str());
    if (d == nullptr) return fail(io_from_errno(errno));
    DirCloser closer{d};
    while (true) {
      errno = 0;
      const dirent* e = ::readdir(d);
      if (e == nullptr) {
        if (errno != 0) return fail(io_from_errno(errno));
        break;
      }
      const std::string_view name = e->d_name;
      // Hidden names, and with them "." and "..", are never scanned.
      if (name.empty() || name.front() == '.') continue;
      auto type = entry_type(d, e);
      if (!type) return fail(type.error());
      switch (*type) {
        case EntryType::directory: stack.push_back(folder / name); break;
        case EntryType::regular: files.push_back(folder / name); break;
        case EntryType::other: break;
      }
    }
  }
  // std::string compares as unsigned bytes, which is the manifest's path order.
  std::sort(files.begin(), files.end(),
            [](const fs::path& a, const fs::path& b) { return a.native() < b.native(); });
  return files;
}

}  // namespace tavra
