#include "commands/directory_size.hpp"

#include <memory>
#include <string>
#include <vector>

#include "tavra/base/dir_handle.hpp"

namespace tavra::desktop {

namespace {

// A folder still to be listed: its name inside a parent that stays open until every
// pending child of it has been opened, so at most the folders along the current branch
// hold a descriptor.
struct Pending {
  std::shared_ptr<const DirHandle> parent;
  std::string name;
};

}  // namespace

IoResult<std::uint64_t> directory_size(const std::filesystem::path& folder) {
  auto top = DirHandle::open(folder, true);
  if (!top) return fail(std::move(top.error()));

  std::uint64_t total = 0;
  std::vector<Pending> stack;
  auto current = std::make_shared<const DirHandle>(std::move(*top));
  for (;;) {
    auto listed = current->for_each_entry([&](const DirEntry& e) -> IoStatus {
      if (e.kind == EntryKind::link) return {};
      if (e.kind == EntryKind::folder) {
        stack.push_back({current, e.name});
        return {};
      }
      auto info = current->entry_info(e.name);
      if (!info) return fail(std::move(info.error()));
      if (info->kind == EntryKind::link) return {};
      if (info->kind == EntryKind::folder) {
        stack.push_back({current, e.name});
        return {};
      }
      total += info->size;
      return {};
    });
    if (!listed) return fail(std::move(listed.error()));
    if (stack.empty()) return total;
    Pending next = std::move(stack.back());
    stack.pop_back();
    auto child = next.parent->open_folder(next.name);
    if (!child) return fail(std::move(child.error()));
    current = std::make_shared<const DirHandle>(std::move(*child));
  }
}

}  // namespace tavra::desktop
