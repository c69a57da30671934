#pragma once
// The library's content store, opened for a command's background work.

#include <string>

#include <tl/expected.hpp>

#include "tavra/store.hpp"

namespace tavra::desktop {

// Opens the Store at the library's store root (TAVRA_STORE, else <home>/.tavra), creating its
// folders. Each call gets its own Store value; safe from several threads at once.
// Blocks on: the disk (run it on the blocking pool). Fails with "no home directory available
// for the local cache" or the store's error text.
tl::expected<Store, std::string> open_local_store();

}  // namespace tavra::desktop
