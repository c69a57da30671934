#pragma once
// The last step of a checkout: the complete swap folder takes the target's place.

#include <filesystem>

#include "tavra/base/io_error.hpp"

namespace tavra {

// Puts `swap_folder`, the target's swap folder (swap_folder_for), at `target`, replacing
// whatever is there. Where the file system can swap two names in one step, the target always
// holds either the old or the new tree, even when the process dies: the old tree moves to the
// swap folder's name and is deleted afterwards (a failure of that deletion is ignored; the next
// checkout removes the leftover). Elsewhere the old target is deleted and the swap folder
// renamed, and an error leaves the swap folder complete.
IoStatus replace_folder(const std::filesystem::path& swap_folder, const std::filesystem::path& target);

}  // namespace tavra
