#include "replace_folder.hpp"

#include "tavra/base/dir_handle.hpp"
#include "tavra/base/file_system.hpp"
#include "tavra/checkout.hpp"

namespace tavra {

namespace fs = std::filesystem;

namespace {

bool entry_exists(const fs::path& p) { return file_info(path_text(p), false).has_value(); }

IoStatus rename_into_place(const fs::path& swap_folder, const fs::path& target) {
  return replace_file(path_text(swap_folder), path_text(target));
}

}  // namespace

IoStatus replace_folder(const fs::path& swap_folder, const fs::path& target) {
  if (!entry_exists(target)) return rename_into_place(swap_folder, target);
  if (exchange_names(path_text(swap_folder), path_text(target))) {
    (void)remove_swap_folder(target);
    return {};
  }
  // Not every file system can swap names; fall back to delete-then-rename.
  if (auto ok = remove_tree(target); !ok) return ok;
  return rename_into_place(swap_folder, target);
}

}  // namespace tavra
