#pragma once
// The size of a folder: what `storage` reports for a checkout and `delete_checkout` answers.

#include <cstdint>
#include <filesystem>

#include "tavra/base/io_error.hpp"

namespace tavra::desktop {

// The sum of the sizes of everything below `folder` that is neither a folder nor a link:
// regular files (names beginning with "." included, the checkout marker among them) and any
// other non-folder entry at its st_size. Links are neither counted nor followed; only
// `folder` itself is opened through a link when it is one. Built on walk_folder
// (folder_walk.hpp), measuring: each entry measured with one fstatat relative to its open
// folder (a Linux listing carries no sizes); an entry removed meanwhile adds nothing.
// Blocks on the file system. Fails with the first other error opening, listing or measuring
// anything below; nothing of a partial total is returned. Thread-safe (no shared state).
IoResult<std::uint64_t> directory_size(const std::filesystem::path& folder);

}  // namespace tavra::desktop
