#pragma once
// The checkout engine: writes a stored build into a folder through a staging folder beside
// it and swaps it in, so a failed or cancelled checkout never leaves a half-written target.

#include <filesystem>
#include <optional>
#include <string>

#include "tavra/checkout_marker.hpp"
#include "tavra/content_id.hpp"
#include "tavra/io_error.hpp"
#include "tavra/manifest.hpp"
#include "tavra/op_handle.hpp"
#include "tavra/store.hpp"

namespace tavra {

// Suffix of the staging folder, a sibling of the target: <target>.tavra-staging.
inline constexpr const char* kStagingSuffix = ".tavra-staging";

// Suffix of the checkout's lock file, a sibling of the target too: <target>.tavra-lock.
// It stays after the checkout (see FileLock).
inline constexpr const char* kCheckoutLockSuffix = ".tavra-lock";

// The staging folder of `target`; none when the target has no last component (a root, an
// empty path, or a path ending in ".."). Trailing "/" and "." components are ignored.
std::optional<std::filesystem::path> staging_folder_for(const std::filesystem::path& target);

// Checks build `id` out into `target` and records `marker` in it. Refuses a target that
// holds entries but no marker ("output dir {} is not empty; choose an empty folder for the
// first fetch"), or whose marker names another server, game, platform or name ("target {}
// is managed by another checkout"); refuses a marker whose build_id is not id_to_hex(id) and
// a manifest that names one file twice. Writes every file into the staging folder (deleting
// one left over first), adds the marker, then replaces the target whole. On failure the
// target is as it was, except when the final swap itself fails (see the staging folder).
// Progress and cancel ("fetch cancelled") go through `op`. Returns the build's manifest.
// No link inside the staging folder or the old target is ever followed. Holds the target's
// lock file (<target>.tavra-lock, made with the target's parent folders when missing) from
// the first check to the swap: while another checkout of the same target holds it, in this
// process or another, fails at once with "another checkout into {} is running". Holds the
// store's shared lock as long (waits while a prune runs).
IoResult<Manifest> checkout_build(const Store& store, const ContentId& id, const std::filesystem::path& target,
                                  const CheckoutMarker& marker, OpHandle& op);

}  // namespace tavra
