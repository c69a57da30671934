#pragma once
// The last step of a checkout: the complete swap folder takes the target's place, but only
// the place of what the checkout checked there.

#include <filesystem>
#include <optional>

#include "tavra/base/dir_handle.hpp"
#include "tavra/base/io_error.hpp"

namespace tavra {

// Puts `swap_folder` (open as `swap_dir`), the target's swap folder (swap_folder_for), at
// `target` in place of `checked`: the folder the checkout checked and locked there, or none
// when nothing was there. Minutes may pass between that check and this call, and whatever
// else now stands at the target (someone moved the checked folder away and put their own
// there) is never replaced nor deleted: the call fails with "target {target} was replaced
// while the checkout ran" and leaves both folders as they are. With no folder checked, the
// swap folder is renamed only while nothing is at the target. Otherwise, where the file
// system can swap two names in one step, the target always holds either the old or the new
// tree, even when the process dies; when the exchange brought anything but the checked
// folder to the swap folder's name, it is swapped back. The old tree is then deleted (a
// failure of that deletion is ignored; the next checkout removes the leftover). Elsewhere
// the checked folder is emptied through its own handle and the swap folder renamed onto it,
// and an error leaves the swap folder complete.
IoStatus replace_folder(const DirHandle& swap_dir, const std::filesystem::path& swap_folder,
                        const std::optional<DirHandle>& checked, const std::filesystem::path& target);

}  // namespace tavra
