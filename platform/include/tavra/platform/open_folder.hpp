#pragma once
// Showing a folder to the user in the desktop's file manager.

#include <filesystem>

#include "tavra/base/io_error.hpp"
#include "tavra/base/unique_fd.hpp"

namespace tavra::platform {

// Starts `xdg-open` with `path` as its one argument, detached and never waited for here, with
// only the null device as its standard streams (start_detached_reporting). Answers where its
// end is told (folder_shown). Fails with the system's error text when it cannot be started.
IoResult<UniqueFd> open_folder(const std::filesystem::path& path);

// Blocks until the xdg-open that `end` reports on (open_folder) has ended. Fails with "xdg-open
// exited with status {n}" (it does so when no file manager answers), "xdg-open was ended by
// signal {n}", or wait_detached_end's text.
IoStatus folder_shown(const UniqueFd& end);

}  // namespace tavra::platform
