#include "commands/remove_folder.hpp"

#include <cerrno>
#include <string>
#include <utility>
#include <vector>

#include "tavra/base/dir_handle.hpp"

namespace tavra::desktop {

namespace {

// One open folder being emptied: its entries were read before any was deleted, since
// a listing that changes while it is read may skip names. Its parent is the frame below it
// on the stack (the first frame's, the folder's own parent).
struct Frame {
  DirHandle dir;
  std::string name;
  std::vector<DirEntry> entries;
  std::size_t next = 0;
};

IoResult<Frame> open_frame(const DirHandle& parent, std::string name) {
  auto dir = parent.open_folder(name);
  if (!dir) return fail(std::move(dir.error()));
  auto entries = dir->entries();
  if (!entries) return fail(std::move(entries.error()));
  return Frame{std::move(*dir), std::move(name), std::move(*entries)};
}

bool is_link_or_file_error(int err) { return err == ELOOP || err == ENOTDIR; }

}  // namespace

IoStatus remove_folder(const std::filesystem::path& folder) {
  std::string text = folder.native();
  while (text.size() > 1 && text.back() == '/') text.pop_back();
  const auto slash = text.rfind('/');
  const std::string name = slash == std::string::npos ? text : text.substr(slash + 1);
  const std::string parent = slash == std::string::npos ? "." : slash == 0 ? "/" : text.substr(0, slash);
  if (name.empty() || name == "." || name == ".." || name == "/") {
    return fail(io_error(ErrorKind::invalid_input, "cannot remove " + folder.string()));
  }

  auto parent_dir = DirHandle::open(parent, true);
  if (!parent_dir) return fail(std::move(parent_dir.error()));
  std::vector<Frame> stack;
  auto top = open_frame(*parent_dir, name);
  if (!top) return fail(std::move(top.error()));
  stack.push_back(std::move(*top));

  while (!stack.empty()) {
    Frame& frame = stack.back();
    if (frame.next == frame.entries.size()) {
      const std::string own = std::move(frame.name);
      stack.pop_back();  // closes the folder before it goes
      const DirHandle& parent_of_own = stack.empty() ? *parent_dir : stack.back().dir;
      if (auto ok = parent_of_own.remove_folder(own); !ok) return ok;
      continue;
    }
    const DirEntry& entry = frame.entries[frame.next++];
    const DirHandle& here = frame.dir;
    if (entry.kind != EntryKind::folder) {
      auto removed = here.remove_file(entry.name);
      if (removed) continue;
      // EISDIR: a folder after all (the listing gave no kind, or it was swapped in).
      if (removed.error().os_code != EISDIR) return removed;
    }
    auto child = open_frame(here, entry.name);
    if (child) {
      stack.push_back(std::move(*child));
      continue;
    }
    // Listed as a folder but now a link or a file: it goes as what it is now.
    if (!is_link_or_file_error(child.error().os_code)) return fail(std::move(child.error()));
    if (auto ok = here.remove_file(entry.name); !ok) return ok;
  }
  return {};
}

}  // namespace tavra::desktop
