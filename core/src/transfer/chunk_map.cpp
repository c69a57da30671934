/*
 * Collects a manifest's unique chunk identifiers with their lengths, and finds a manifest for a
 * fetch. The local store is tried first, then the server, whose copy is saved back.
 */
#include "chunk_map.hpp"

#include "tavra/base/utf8.hpp"
#include "tavra/remote.hpp"

namespace tavra {

ChunkMap build_chunk_map(const Manifest& manifest) {
  ChunkMap map;
  std::size_t refs = 0;
  for (const auto& f : manifest) refs += f.chunks.size();
  // The total reference count is an upper bound on unique identifiers, so the map never rehashes.
  map.lengths.reserve(refs);
  for (const auto& f : manifest) {
    // If an identifier appears again with another length, the later occurrence wins.
    for (const auto& c : f.chunks) map.lengths.insert_or_assign(c.id, c.len);
  }
  map.keys.reserve(map.lengths.size());
  for (const auto& [id, len] : map.lengths) map.keys.push_back(id);
  return map;
}

IoResult<Manifest> manifest_for_fetch(const Store& store, const Remote& remote, const ContentId& id) {
  // Any local failure, whether the manifest is missing, has the wrong identifier or fails to
  // parse, falls through to the server.
  if (auto local = store.load_manifest(id)) return local;
  auto fetched = remote.get_manifest(id);
  if (!fetched) return fail(fetched.error());
  // The local copy is missing or damaged: the server's verified copy takes its place.
  if (auto saved = store.save_manifest(*fetched, true); !saved) {
    return fail(in_local_store(utf8_lossy(store.manifest_path(id).native()), std::move(saved.error())));
  }
  return fetched;
}

}  // namespace tavra
