#pragma once
// Deleting a checkout folder without ever reaching outside it.

#include <filesystem>

#include "tavra/base/io_error.hpp"

namespace tavra::desktop {

// Deletes `folder` and everything below it. The folder's parent is opened by path; from
// there every step goes through open folder handles (openat with O_NOFOLLOW | O_DIRECTORY,
// unlinkat), so a link inside is removed as a link, a folder swapped for a link while the
// deletion runs is not entered, and `folder` itself must not be a link (ELOOP). Walks with
// an explicit stack, so the depth of the tree costs no call stack.
// Blocks on the file system. Fails with the first system error; what was deleted stays
// deleted. A path without a last component ("/", ".", "..") fails with kind invalid_input.
// Thread-safe (no shared state).
IoStatus remove_folder(const std::filesystem::path& folder);

}  // namespace tavra::desktop
