#include "replace_folder.hpp"

#include <cerrno>

#include "tavra/base/file_system.hpp"
#include "tavra/base/utf8.hpp"
#include "tavra/checkout.hpp"

namespace tavra {

namespace fs = std::filesystem;

namespace {

IoError target_replaced(const fs::path& target) {
  return io_other("target " + utf8_lossy(target.native()) + " was replaced while the checkout ran");
}

// What a rename onto a name that is taken fails with: a plain rename meets a folder with
// entries or something that is no folder.
bool name_taken(const IoError& e) { return e.os_code == EEXIST || e.os_code == ENOTEMPTY || e.os_code == ENOTDIR; }

// Deletes everything inside the open folder, wherever it is now.
IoStatus empty_folder(const DirHandle& dir) {
  auto listed = dir.entries();
  if (!listed) return fail(std::move(listed.error()));
  for (const DirEntry& e : *listed) {
    if (auto ok = dir.remove_tree(e.name); !ok) return ok;
  }
  return {};
}

// Renames the swap folder to the target; `rename` says how (an empty folder at the target
// may be replaced, or nothing may be there).
IoStatus move_into_empty_place(const DirHandle& swap_dir, const fs::path& swap_folder, const fs::path& target,
                               IoStatus (*rename)(const std::string&, const std::string&)) {
  auto moved = rename(path_text(swap_folder), path_text(target));
  if (!moved) return name_taken(moved.error()) ? fail(target_replaced(target)) : moved;
  // Only the checkout's own folder goes to the target: whatever took the swap folder's name
  // in the last moment goes back.
  if (!swap_dir.is_at(target)) {
    (void)rename_no_replace(path_text(target), path_text(swap_folder));
    return fail(target_replaced(target));
  }
  return {};
}

}  // namespace

IoStatus replace_folder(const DirHandle& swap_dir, const fs::path& swap_folder, const std::optional<DirHandle>& checked,
                        const fs::path& target) {
  if (!checked) return move_into_empty_place(swap_dir, swap_folder, target, rename_no_replace);
  if (!checked->is_at(target)) return fail(target_replaced(target));
  if (exchange_names(path_text(swap_folder), path_text(target))) {
    // The names may have changed hands between the look above and the exchange.
    if (!checked->is_at(swap_folder) || !swap_dir.is_at(target)) {
      (void)exchange_names(path_text(swap_folder), path_text(target));
      return fail(target_replaced(target));
    }
    (void)remove_swap_folder(target);
    return {};
  }
  // Not every file system can swap names. Only the checked folder's own entries are deleted,
  // and a folder goes by a plain rename only in place of an empty one.
  if (!checked->is_at(target)) return fail(target_replaced(target));
  if (auto ok = empty_folder(*checked); !ok) return ok;
  return move_into_empty_place(swap_dir, swap_folder, target, replace_file);
}

}  // namespace tavra
