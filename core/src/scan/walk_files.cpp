#include <algorithm>
#include <cerrno>
#include <string_view>

#include "tavra/base/dir_handle.hpp"
#include "tavra/scan.hpp"

namespace tavra {

namespace fs = std::filesystem;

namespace {

enum class EntryType { directory, regular, link, other };

// The listing's own type; an lstat only when the file system leaves it unknown. An entry
// that vanished since the listing named it is simply not there.
IoResult<EntryType> entry_type(const DirHandle& dir, const DirEntry& e) {
  EntryKind kind = e.kind;
  if (kind == EntryKind::unknown) {
    auto info = dir.entry_info(e.name);
    if (!info) {
      if (info.error().os_code == ENOENT) return EntryType::other;
      return fail(std::move(info.error()));
    }
    kind = info->kind;
  }
  switch (kind) {
    case EntryKind::folder: return EntryType::directory;
    case EntryKind::file: return EntryType::regular;
    case EntryKind::link: return EntryType::link;
    default: return EntryType::other;  // fifos, sockets, devices
  }
}

}  // namespace

IoResult<std::vector<fs::path>> walk_files(const fs::path& dir, SkippedEntries* skipped) {
  SkippedEntries seen;
  std::vector<fs::path> stack{dir};
  std::vector<fs::path> files;
  while (!stack.empty()) {
    const fs::path folder = std::move(stack.back());
    stack.pop_back();
    auto d = DirHandle::open(folder, true);
    if (!d) return fail(std::move(d.error()));
    auto listed = d->for_each_entry([&](const DirEntry& e) -> IoStatus {
      // Hidden names, and with them "." and "..", are never scanned.
      if (e.name.empty() || e.name.front() == '.') {
        if (e.name != "." && e.name != "..") ++seen.hidden;
        return {};
      }
      auto type = entry_type(*d, e);
      if (!type) return fail(type.error());
      switch (*type) {
        case EntryType::directory: stack.push_back(folder / e.name); break;
        case EntryType::regular: files.push_back(folder / e.name); break;
        case EntryType::link: ++seen.links; break;
        case EntryType::other: break;
      }
      return {};
    });
    if (!listed) return fail(std::move(listed.error()));
  }
  // std::string compares as unsigned bytes, which is the manifest's path order.
  std::sort(files.begin(), files.end(),
            [](const fs::path& a, const fs::path& b) { return a.native() < b.native(); });
  if (skipped != nullptr) *skipped = seen;
  return files;
}

}  // namespace tavra
