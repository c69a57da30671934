#pragma once
// Hiding a file from the user's ordinary folder listings.

#include <filesystem>

#include "tavra/base/io_error.hpp"

namespace tavra::platform {

// Marks `path` hidden. On Linux a leading dot already hides a file, so this succeeds
// without touching it.
IoStatus hide_file(const std::filesystem::path& path);

}  // namespace tavra::platform
