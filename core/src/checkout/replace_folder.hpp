#pragma once
// The last step of a checkout: the complete staging folder takes the target's place.

#include <filesystem>

#include "tavra/io_error.hpp"

namespace tavra {

// Puts `staging`, the target's staging folder (staging_folder_for), at `target`, replacing
// whatever is there. Where the file system can swap two names in one step, the target always
// holds either the old or the new tree, even when the process dies: the old tree moves to the
// staging name and is deleted afterwards (a failure of that deletion is ignored; the next
// checkout removes the leftover). Elsewhere the old target is deleted and the staging folder
// renamed, and an error leaves the staging folder complete.
IoStatus replace_folder(const std::filesystem::path& staging, const std::filesystem::path& target);

}  // namespace tavra
