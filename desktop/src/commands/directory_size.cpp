/*
 * Sums the sizes below a folder by walking it once with walk_folder in measuring mode, adding each
 * non-folder entry's size into one running total.
 */
#include "commands/directory_size.hpp"

#include "tavra/base/dir_handle.hpp"
#include "tavra/base/folder_walk.hpp"

namespace tavra::desktop {

IoResult<std::uint64_t> directory_size(const std::filesystem::path& folder) {
  auto top = DirHandle::open(folder, true);
  if (!top) return fail(std::move(top.error()));
  std::uint64_t total = 0;
  FolderVisitor visitor;
  visitor.entry = [&](const WalkEntry& e) -> IoResult<WalkStep> {
    // Entering every folder makes the sum cover the whole tree, not just the top level.
    if (e.kind == EntryKind::folder) return WalkStep::enter;
    total += e.size;  // 0 for a link
    return WalkStep::next;
  };
  if (auto walked = walk_folder(*top, visitor, WalkOptions{.measure = true}); !walked) {
    return fail(std::move(walked.error()));
  }
  return total;
}

}  // namespace tavra::desktop
