#pragma once
// The checkout engine: writes a stored build into a folder through a staging folder beside
// it and swaps it in, so a failed or cancelled checkout never leaves a half-written target.

#include <filesystem>
#include <optional>
#include <span>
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
IoResult<Manifest> checkout_build(const Store& store, const ContentId& id, const std::filesystem::path& target,
                                  const CheckoutMarker& marker, OpHandle& op);

// Writes every entry below `staging` on the shared pool, one task per file. Sets op's phase
// to the sum of all chunk lengths and advances it per written chunk. After a failure no
// further file starts; one failure is returned and partly written files stay. Refuses, before
// writing anything, a list that names one file twice.
IoStatus materialize_files(const Store& store, const std::filesystem::path& staging,
                           std::span<const FileEntry> files, OpHandle& op);

// Writes one entry below `staging` (creating its folders), chunk by chunk through a 1 MiB
// buffer, testing op.cancel before each chunk. A failure leaves the partial file in place.
IoStatus materialize_file(const Store& store, const std::filesystem::path& staging, const FileEntry& entry,
                          OpHandle& op);

// The first pair of entries naming the same file, exactly or by letter case (paths compared
// with Unicode simple case folding, as a case-insensitive file system would), or an entry
// naming the marker file at the top: the message "manifest names one file twice: {}". None
// when every path is distinct.
std::optional<std::string> repeated_path_error(std::span<const FileEntry> files);

}  // namespace tavra
