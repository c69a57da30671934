#pragma once
// Open folders, walked by name one component at a time without following links: anyone who
// can write a folder the program works in can plant links in it, and none of them may lead a
// read, write or deletion elsewhere. Names are UTF-8 text, as in file_system.hpp; every call
// blocks on the file system and fails with the system's error.

#include <filesystem>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "tavra/base/file_system.hpp"
#include "tavra/base/io_error.hpp"
#include "tavra/base/unique_fd.hpp"

namespace tavra {

// One entry of a listing. `kind` is what the listing itself says (no extra system call):
// unknown where the file system does not say.
struct DirEntry {
  std::string name;
  EntryKind kind = EntryKind::unknown;
};

// An open folder. Movable, not copyable; closes on destruction. Not shared between threads
// while it moves; otherwise any number of threads may use it at once, except that one
// handle lists for one caller at a time.
class DirHandle {
 public:
  // Opens the folder at `path`. With `follow_link` false its last component must not be a
  // link (the path's earlier components are the caller's and are followed).
  static IoResult<DirHandle> open(const std::string& path, bool follow_link = false);
  static IoResult<DirHandle> open(const std::filesystem::path& path, bool follow_link = false) {
    return open(path_text(path), follow_link);
  }
  // Makes the folder `path`, which must not exist yet, and opens it.
  static IoResult<DirHandle> create_new(const std::filesystem::path& path);

  DirHandle(DirHandle&&) noexcept = default;
  DirHandle& operator=(DirHandle&&) noexcept = default;
  DirHandle(const DirHandle&) = delete;
  DirHandle& operator=(const DirHandle&) = delete;
  ~DirHandle() = default;

  // The folder `name` in this one; with `follow_link` false a link there is refused
  // (ELOOP or ENOTDIR), so a folder swapped for a link is never entered.
  IoResult<DirHandle> open_folder(const std::string& name, bool follow_link = false) const;
  // The folder `rel` ("/"-separated, no empty, "." or ".." component) below this one, making
  // what is missing. A component that is a link or not a folder fails with the system's error.
  IoResult<DirHandle> make_path(std::string_view rel) const;

  // Creates the file `name` for writing. A name the folder already holds, a link included,
  // is never opened: that fails with "File exists" (os_code EEXIST).
  IoResult<UniqueFd> create_file(const std::string& name) const;
  // The entry's own metadata (a link is not followed).
  IoResult<FileInfo> entry_info(const std::string& name) const;
  // Whether the entry is a folder: from the listing's kind, asking the file system only when
  // the listing did not say. Links to folders are not folders here; an entry that cannot be
  // measured is not one either.
  bool is_folder(const DirEntry& entry) const;

  // Removes the file or link `name`.
  IoStatus remove_file(const std::string& name) const;
  // Removes the empty folder `name`.
  IoStatus remove_folder(const std::string& name) const;
  // Removes `name` and, when it is a folder, everything below it, as remove_tree (TreeTop::any)
  // does.
  IoStatus remove_tree(const std::string& name) const;

  // Takes the advisory lock of the folder itself (flock on this handle) without waiting:
  // false while another handle of the folder, in this process or another, holds it. The lock
  // belongs to the folder, not to a name: every path that reaches it, through links, mounts
  // or renames, meets the same lock. Released when the handle closes.
  IoResult<bool> try_lock() const;
  // The same lock, waiting while another holder has it.
  IoStatus lock() const;
  // Whether `path` (its last component not followed) names this very folder: same device and
  // inode. False when nothing is there, or something else.
  bool is_at(const std::string& path) const;
  bool is_at(const std::filesystem::path& path) const { return is_at(path_text(path)); }

  // Calls fn for every entry but "." and "..", in listing order, while the listing is read;
  // stops at fn's first error and returns it. A failed read fails with the system's error.
  IoStatus for_each_entry(const std::function<IoStatus(const DirEntry&)>& fn) const;
  // The whole listing (same order and rules), read before the caller changes anything.
  IoResult<std::vector<DirEntry>> entries() const;

 private:
  explicit DirHandle(UniqueFd fd) : fd_(std::move(fd)) {}
  UniqueFd fd_;
};

// What remove_tree accepts at the path itself.
enum class TreeTop {
  any,     // a file or a link there goes as itself; nothing there is not an error
  folder,  // a folder, not a link to one: a link or a file fails (ENOTDIR), nothing there fails (not found)
};

// Deletes `path` and everything below it. The path's parent is opened by path (links
// followed); from there every step goes through open folder handles, so a link inside is
// removed as a link, never followed, and a folder swapped for a link while the deletion runs
// is not entered. Built on walk_folder (folder_walk.hpp): each folder's listing is read whole
// before anything in it goes; an entry that someone else removes meanwhile is not an error. Walks with an explicit stack, so the
// depth of the tree costs no call stack. Trailing "/" are ignored; a path without a last
// component ("/", ".", "..", "") fails with kind invalid_input. Otherwise fails with the first
// system error; what was deleted stays deleted.
IoStatus remove_tree(const std::filesystem::path& path, TreeTop top = TreeTop::any);

}  // namespace tavra
