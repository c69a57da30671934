#include "commands/directory_size.hpp"

#include <fcntl.h>
#include <sys/stat.h>

#include <cerrno>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "commands/folder_handle.hpp"

namespace tavra::desktop {

namespace {

// A folder still to be listed: its name inside a parent that stays open until every
// pending child of it has been opened, so at most the folders along the current branch
// hold a descriptor.
struct Pending {
  std::shared_ptr<DIR> parent;
  std::string name;
};

}  // namespace

IoResult<std::uint64_t> directory_size(const std::filesystem::path& folder) {
  auto top = open_folder_at(AT_FDCWD, folder.c_str(), true);
  if (!top) return fail(std::move(top.error()));

  std::uint64_t total = 0;
  std::vector<Pending> stack;
  std::shared_ptr<DIR> current(top->release(), FolderCloser{});
  for (;;) {
    const int fd = ::dirfd(current.get());
    for (;;) {
      errno = 0;
      const dirent* e = ::readdir(current.get());
      if (e == nullptr) {
        if (errno != 0) return fail(io_from_errno(errno));
        break;
      }
      const std::string_view name = e->d_name;
      if (name == "." || name == "..") continue;
      if (e->d_type == DT_LNK) continue;
      if (e->d_type == DT_DIR) {
        stack.push_back({current, std::string(name)});
        continue;
      }
      struct stat st;
      if (::fstatat(fd, e->d_name, &st, AT_SYMLINK_NOFOLLOW) != 0) return fail(io_from_errno(errno));
      if (S_ISLNK(st.st_mode)) continue;
      if (S_ISDIR(st.st_mode)) {
        stack.push_back({current, std::string(name)});
        continue;
      }
      total += static_cast<std::uint64_t>(st.st_size);
    }
    if (stack.empty()) return total;
    Pending next = std::move(stack.back());
    stack.pop_back();
    auto child = open_folder_at(::dirfd(next.parent.get()), next.name.c_str(), false);
    if (!child) return fail(std::move(child.error()));
    current.reset(child->release(), FolderCloser{});
  }
}

}  // namespace tavra::desktop
