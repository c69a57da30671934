/*
 * Lists every regular file below a folder, in byte order of their paths, and counts what it passes
 * over. The walk enters every folder that is not hidden. Links are counted but not followed, and
 * other kinds such as fifos are dropped without a count.
 */
#include <algorithm>
#include <string_view>

#include "tavra/base/dir_handle.hpp"
#include "tavra/base/folder_walk.hpp"
#include "tavra/scan.hpp"

namespace tavra {

namespace fs = std::filesystem;

IoResult<std::vector<fs::path>> walk_files(const fs::path& dir, SkippedEntries* skipped) {
  auto top = DirHandle::open(dir, true);
  if (!top) return fail(std::move(top.error()));
  SkippedEntries seen;
  std::vector<fs::path> files;
  FolderVisitor visitor;
  visitor.entry = [&](const WalkEntry& e) -> IoResult<WalkStep> {
    // Hidden names are never scanned, nor hidden folders entered.
    if (e.name.empty() || e.name.front() == '.') {
      ++seen.hidden;
      return WalkStep::next;
    }
    switch (e.kind) {
      case EntryKind::folder: return WalkStep::enter;
      case EntryKind::file: {
        // The path is rebuilt as dir, then the entry's folder path when it has one, then its name.
        fs::path file = dir;
        if (!e.folder_path.empty()) file /= e.folder_path;
        files.push_back(file / e.name);
        break;
      }
      case EntryKind::link: ++seen.links; break;
      default: break;  // fifos, sockets, devices
    }
    return WalkStep::next;
  };
  if (auto walked = walk_folder(*top, visitor); !walked) return fail(std::move(walked.error()));
  // std::string compares as unsigned bytes, which is the manifest's path order.
  std::sort(files.begin(), files.end(),
            [](const fs::path& a, const fs::path& b) { return a.native() < b.native(); });
  // Counts are reported only when the walk succeeds.
  if (skipped != nullptr) *skipped = seen;
  return files;
}

}  // namespace tavra
