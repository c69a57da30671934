#include "commands/remove_folder.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <string>
#include <utility>
#include <vector>

#include "commands/folder_handle.hpp"

namespace tavra::desktop {

namespace {

// One open folder being emptied: its entries were read before any was deleted, since
// a listing that changes under readdir may skip names.
struct Frame {
  FolderHandle dir;
  int parent_fd;
  std::string name;
  std::vector<FolderEntry> entries;
  std::size_t next = 0;
};

IoResult<Frame> open_frame(int parent_fd, std::string name) {
  auto dir = open_folder_at(parent_fd, name.c_str(), false);
  if (!dir) return fail(std::move(dir.error()));
  auto entries = list_folder(dir->get());
  if (!entries) return fail(std::move(entries.error()));
  return Frame{std::move(*dir), parent_fd, std::move(name), std::move(*entries)};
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

  auto parent_dir = open_folder_at(AT_FDCWD, parent.c_str(), true);
  if (!parent_dir) return fail(std::move(parent_dir.error()));
  std::vector<Frame> stack;
  auto top = open_frame(::dirfd(parent_dir->get()), name);
  if (!top) return fail(std::move(top.error()));
  stack.push_back(std::move(*top));

  while (!stack.empty()) {
    Frame& frame = stack.back();
    if (frame.next == frame.entries.size()) {
      const int parent_fd = frame.parent_fd;
      const std::string own = std::move(frame.name);
      stack.pop_back();  // closes the folder before it goes
      if (::unlinkat(parent_fd, own.c_str(), AT_REMOVEDIR) != 0) return fail(io_from_errno(errno));
      continue;
    }
    const FolderEntry& entry = frame.entries[frame.next++];
    const int fd = ::dirfd(frame.dir.get());
    if (entry.type != DT_DIR) {
      if (::unlinkat(fd, entry.name.c_str(), 0) == 0) continue;
      // EISDIR: a folder after all (the listing gave no type, or it was swapped in).
      if (errno != EISDIR) return fail(io_from_errno(errno));
    }
    auto child = open_frame(fd, entry.name);
    if (child) {
      stack.push_back(std::move(*child));
      continue;
    }
    // Listed as a folder but now a link or a file: it goes as what it is now.
    if (!is_link_or_file_error(child.error().os_code)) return fail(std::move(child.error()));
    if (::unlinkat(fd, entry.name.c_str(), 0) != 0) return fail(io_from_errno(errno));
  }
  return {};
}

}  // namespace tavra::desktop
