// The tree remover, built on the one folder walk: every folder is entered through its
// parent's handle, so a link inside goes as a link and is never followed.

#include <cerrno>
#include <filesystem>
#include <string>
#include <string_view>

#include "tavra/base/dir_handle.hpp"
#include "tavra/base/folder_walk.hpp"

namespace tavra {

namespace {

// Someone else removed it meanwhile: what the removal wanted.
bool gone(const IoError& e) { return e.os_code == ENOENT; }
// What unlinking a folder fails with (EPERM where the system says so instead of EISDIR).
bool is_folder_error(const IoError& e) { return e.os_code == EISDIR || e.os_code == EPERM; }

// Removes everything below the open folder `dir`. Each folder goes once the walk has left it,
// its entries gone.
IoStatus empty_folder(const DirHandle& dir) {
  FolderVisitor visitor;
  visitor.entry = [](const WalkEntry& e) -> IoResult<WalkStep> {
    if (e.kind == EntryKind::folder) return WalkStep::enter;
    auto removed = e.folder.remove_file(std::string(e.name));
    if (removed || gone(removed.error())) return WalkStep::next;
    // A folder after all: swapped in since the listing named it.
    if (is_folder_error(removed.error())) return WalkStep::enter;
    return fail(std::move(removed.error()));
  };
  visitor.leave = [](const DirHandle& parent, std::string_view name) -> IoStatus {
    if (auto ok = parent.remove_folder(std::string(name)); !ok && !gone(ok.error())) return ok;
    return {};
  };
  return walk_folder(dir, visitor);
}

// Removes the entry `name` of `parent` and everything below it.
IoStatus remove_tree_at(const DirHandle& parent, const std::string& name, TreeTop top) {
  if (top == TreeTop::any) {
    auto removed = parent.remove_file(name);
    if (removed || gone(removed.error())) return {};
    if (!is_folder_error(removed.error())) return removed;
  }
  {
    auto dir = parent.open_folder(name);
    if (!dir) {
      if (top == TreeTop::any && gone(dir.error())) return {};
      return fail(std::move(dir.error()));
    }
    if (auto ok = empty_folder(*dir); !ok) return ok;
  }  // closed before it goes
  if (auto ok = parent.remove_folder(name); !ok && !gone(ok.error())) return ok;
  return {};
}

}  // namespace

IoStatus DirHandle::remove_tree(const std::string& name) const { return remove_tree_at(*this, name, TreeTop::any); }

IoStatus remove_tree(const std::filesystem::path& path, TreeTop top) {
  std::string text = path.native();
  while (text.size() > 1 && text.back() == '/') text.pop_back();
  const auto slash = text.rfind('/');
  const std::string name = slash == std::string::npos ? text : text.substr(slash + 1);
  const std::string parent = slash == std::string::npos ? "." : slash == 0 ? "/" : text.substr(0, slash);
  if (name.empty() || name == "." || name == ".." || name == "/") {
    return fail(io_error(ErrorKind::invalid_input, "cannot remove " + path.string()));
  }
  auto parent_dir = DirHandle::open(parent, true);
  if (!parent_dir) {
    if (top == TreeTop::any && gone(parent_dir.error())) return {};
    return fail(std::move(parent_dir.error()));
  }
  return remove_tree_at(*parent_dir, name, top);
}

}  // namespace tavra
