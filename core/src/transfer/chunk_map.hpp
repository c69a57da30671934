#pragma once
// The unique chunks of a manifest with their lengths, and the manifest of a build to fetch.

#include <cstdint>
#include <unordered_map>
#include <vector>

#include "tavra/base/content_id.hpp"
#include "tavra/base/io_error.hpp"
#include "tavra/manifest.hpp"
#include "tavra/store.hpp"

namespace tavra {

struct Remote;

struct ChunkMap {
  // Each identifier once, with the length of its last occurrence in manifest order.
  std::unordered_map<ContentId, std::uint64_t> lengths;
  // The identifiers in the map's own order.
  std::vector<ContentId> keys;

  // The length held for `id`, or none when the manifest does not use it.
  const std::uint64_t* find(const ContentId& id) const {
    auto it = lengths.find(id);
    return it == lengths.end() ? nullptr : &it->second;
  }
};

ChunkMap build_chunk_map(const Manifest& manifest);

// The store's manifest for `id`; on any local failure the server's, which is then saved.
IoResult<Manifest> manifest_for_fetch(const Store& store, const Remote& remote, const ContentId& id);

}  // namespace tavra
