#pragma once
// The checkout engine: writes a stored build into a folder through a swap folder beside
// it and swaps it in, so a failed or cancelled checkout never leaves a half-written target.

#include <filesystem>
#include <optional>
#include <string>

#include "tavra/base/content_id.hpp"
#include "tavra/base/dir_handle.hpp"
#include "tavra/base/io_error.hpp"
#include "tavra/checkout_marker.hpp"
#include "tavra/manifest.hpp"
#include "tavra/op_handle.hpp"
#include "tavra/store.hpp"

namespace tavra {

// Suffix of the swap folder: the sibling of the target that a checkout writes whole and then
// swaps in, <target>.tavra-staging.
inline constexpr const char* kSwapFolderSuffix = ".tavra-staging";

// Checkouts into one folder exclude each other by locks on the folders themselves (flock on
// their own directory handles), never by lock files: a checkout holds its swap folder's
// lock for as long as that folder exists, and the target's from its checks to the swap;
// whatever removes a checkout holds the target's and the swap folder's. Every path that
// reaches the folder, through a link in the build root, a bind mount or from another store,
// meets the same lock. A swap folder whose lock can be taken is a leftover of a checkout
// that died, and the next checkout or delete of the target removes it.

// The locks of one checkout target, held until destroyed; a folder that was not there (or
// was not a folder) has none.
struct CheckoutLock {
  std::optional<DirHandle> target;
  std::optional<DirHandle> swap_folder;
};

// Takes the locks of `target` and of its swap folder, for whatever removes a checkout,
// never waiting: while a checkout into the target holds either, in this process or another,
// fails at once with "another checkout into {target} is running" (trailing "/" and "."
// components left out of {target}). A swap folder held here is a leftover, the caller's to
// remove. Other failures: the system's error.
IoResult<CheckoutLock> lock_checkout_target(const std::filesystem::path& target);

// The swap folder of `target`; none when the target has no last component (a root, an
// empty path, or a path ending in ".."). Trailing "/" and "." components are ignored.
std::optional<std::filesystem::path> swap_folder_for(const std::filesystem::path& target);

// Removes the swap folder of `target` and everything below it as remove_tree does (a file
// or a link under its name goes as itself; nothing there, or no swap folder for such a
// target, is not an error). For whoever holds its lock: a checkout its own, whatever removes a
// checkout (lock_checkout_target) a leftover's.
IoStatus remove_swap_folder(const std::filesystem::path& target);

// Checks build `id` out into `target` and records `marker` in it. Refuses a target that
// holds entries but no marker ("output dir {} is not empty; choose an empty folder for the
// first fetch"), or whose marker names another server, game, platform or name ("target {}
// is managed by another checkout"); refuses a marker whose build_id is not id_to_hex(id) and
// a manifest that names one file twice. Writes every file into the swap folder (deleting
// one left over first), adds the marker, then replaces the target whole. On failure the
// target is as it was, except when the final swap itself fails (see the swap folder).
// Progress and cancel (fetch_cancelled()) go through `op`. Returns the build's manifest.
// A chunk object that fails its check fails the checkout with "corrupt chunk object {path}"
// (kind corrupt_data) and is removed from the store, so that fetching it again heals it.
// No link inside the swap folder or the old target is ever followed. Takes the target's
// locks (see CheckoutLock) after the first checks and checks the target again under them:
// while another checkout or a delete of the target holds one, in this process or another,
// fails at once with "another checkout into {} is running". Before the marker and before the
// swap it makes sure the swap folder at its path is still the one it made; when something
// replaced it, fails with "staging folder {} was replaced while the checkout ran", leaving
// target and swap folder alone. The swap replaces only what was checked: the very folder
// locked at the target, or nothing when nothing was there; when the target now holds
// anything else (the checked folder moved away, another put in its place), fails with
// "target {} was replaced while the checkout ran", deleting nothing. Holds the store's shared lock throughout (waits while a
// prune runs).
IoResult<Manifest> checkout_build(const Store& store, const ContentId& id, const std::filesystem::path& target,
                                  const CheckoutMarker& marker, OpHandle& op);

}  // namespace tavra
