#pragma once
// Showing a folder to the user in the desktop's file manager.

#include <filesystem>

#include "tavra/base/io_error.hpp"

namespace tavra::platform {

// Starts `xdg-open` with `path` as its one argument, detached and never waited for, with only
// the null device as its standard streams (start_detached).
// Fails with the system's error text when it cannot be started.
IoStatus open_folder(const std::filesystem::path& path);

}  // namespace tavra::platform
