#pragma once
// What the local store holds: listings, totals, and pruning down to the newest manifests.

#include <cstdint>
#include <string>
#include <vector>

#include "tavra/base/content_id.hpp"
#include "tavra/base/io_error.hpp"
#include "tavra/json.hpp"
#include "tavra/store.hpp"

namespace tavra {

// A plain value: safe to read from several threads at once, not to change while shared.
struct ObjectEntry {
  ContentId id;
  std::uint64_t size = 0;  // the object file's size
};

// A plain value: safe to read from several threads at once, not to change while shared.
struct ManifestEntry {
  ContentId id;
  std::int64_t modified = 0;  // last-write time, nanoseconds since the Unix epoch; only its order matters
};

// A plain value: safe to read from several threads at once, not to change while shared.
struct CacheStats {
  std::uint64_t chunks = 0;
  std::uint64_t chunk_bytes = 0;
  std::uint64_t manifests = 0;
  std::uint64_t manifest_bytes = 0;
  friend bool operator==(const CacheStats&, const CacheStats&) = default;
};

// A plain value: safe to read from several threads at once, not to change while shared.
struct PruneReport {
  std::uint64_t manifests_removed = 0;
  std::uint64_t chunks_removed = 0;
  std::uint64_t bytes_freed = 0;  // chunk objects only
  std::uint64_t bytes_kept = 0;   // chunk objects only
  friend bool operator==(const PruneReport&, const PruneReport&) = default;
};

// Every chunk object, in listing order: files inside the two-character folders of
// root/objects whose joined name is an id's lower-case text. Anything else there (links to
// folders, stray files, other names) is ignored. Listing failures are returned unchanged.
IoResult<std::vector<ObjectEntry>> list_objects(const Store& store);

// Every manifest in root/manifests named by an id's lower-case text, in listing order.
IoResult<std::vector<ManifestEntry>> list_manifests(const Store& store);

// Counts and sizes of both listings; manifest sizes follow links. The first failure is returned.
IoResult<CacheStats> stats(const Store& store);

// Keeps the `keep` newest manifests (ties: listing order) and every object they reference;
// deletes every other manifest, then every other object, then everything in tmp but the
// store's lock file (the leftovers of writes that died). A kept manifest that cannot be
// loaded stays but protects nothing. With dry_run nothing is deleted and the report is the
// same. The two-character folders are never removed. A deletion failure ends the prune (what
// was deleted stays deleted) and is returned. Runs with the store to itself
// (Store::lock_exclusive): while a scan, transfer or checkout holds it, fails at once with
// "store {root} is in use by another operation". A dry run takes the shared lock instead.
IoResult<PruneReport> prune(const Store& store, std::uint64_t keep, bool dry_run);

}  // namespace tavra

// The JSON forms: {"chunks","chunk_bytes","manifests","manifest_bytes"} and
// {"manifests_removed","chunks_removed","bytes_freed","bytes_kept"}.
template <>
struct tavra::json::Record<tavra::CacheStats> {
  static constexpr std::string_view name = "CacheStats";
  static constexpr auto fields =
      std::make_tuple(field("chunks", &CacheStats::chunks), field("chunk_bytes", &CacheStats::chunk_bytes),
                      field("manifests", &CacheStats::manifests), field("manifest_bytes", &CacheStats::manifest_bytes));
};

template <>
struct tavra::json::Record<tavra::PruneReport> {
  static constexpr std::string_view name = "PruneReport";
  static constexpr auto fields = std::make_tuple(
      field("manifests_removed", &PruneReport::manifests_removed), field("chunks_removed", &PruneReport::chunks_removed),
      field("bytes_freed", &PruneReport::bytes_freed), field("bytes_kept", &PruneReport::bytes_kept));
};
