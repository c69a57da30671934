#pragma once
// The checkout engine: writes a stored build into a folder through a staging folder beside
// it and swaps it in, so a failed or cancelled checkout never leaves a half-written target.

#include <filesystem>
#include <optional>
#include <string>

#include "tavra/checkout_marker.hpp"
#include "tavra/content_id.hpp"
#include "tavra/file_lock.hpp"
#include "tavra/io_error.hpp"
#include "tavra/manifest.hpp"
#include "tavra/op_handle.hpp"
#include "tavra/store.hpp"

namespace tavra {

// Suffix of the staging folder, a sibling of the target: <target>.tavra-staging.
inline constexpr const char* kStagingSuffix = ".tavra-staging";

// Folder of the checkout lock files, in the store: <store root>/locks. Kept out of the user's
// build tree; the files stay after the checkout (see FileLock).
inline constexpr const char* kCheckoutLocksFolder = "locks";

// The lock file of checkouts into `target`: <store root>/locks/{hex}.lock, {hex} being the
// id_to_hex of content_id_of the target's absolute path (joined to the current folder when
// relative), lexically normal, without a trailing "/": one name for every spelling of a
// target but those through a link. Reads the current folder and nothing else on disk; fails
// with the system's error when it cannot.
IoResult<std::filesystem::path> checkout_lock_path(const Store& store, const std::filesystem::path& target);

// Takes the lock of checkouts into `target` (checkout_lock_path, its folder made when
// missing), never waiting: while another holder has it, in this process or another, fails
// at once with "another checkout into {target} is running" (trailing "/" and "." components
// left out of {target}). Other failures: "checkout lock {path}: " and the system's error.
// Whatever else writes into or removes a checkout holds this for as long.
IoResult<FileLock> lock_checkout_target(const Store& store, const std::filesystem::path& target);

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
// lock (lock_checkout_target) from the first check to the swap: while another holder has it,
// in this process or another, fails at once with "another checkout into {} is running".
// Holds the store's shared lock as long (waits while a prune runs).
IoResult<Manifest> checkout_build(const Store& store, const ContentId& id, const std::filesystem::path& target,
                                  const CheckoutMarker& marker, OpHandle& op);

}  // namespace tavra
