#include "chunk_map.hpp"

#include "tavra/base/file_system.hpp"
#include "tavra/remote.hpp"

namespace tavra {

ChunkMap build_chunk_map(const Manifest& manifest) {
  ChunkMap map;
  std::size_t refs = 0;
  for (const auto& f : manifest) refs += f.chunks.size();
  map.lengths.reserve(refs);
  for (const auto& f : manifest) {
    for (const auto& c : f.chunks) map.lengths.insert_or_assign(c.id, c.len);
  }
  map.keys.reserve(map.lengths.size());
  for (const auto& [id, len] : map.lengths) map.keys.push_back(id);
  return map;
}

IoResult<Manifest> manifest_for_fetch(const Store& store, const Remote& remote, const ContentId& id) {
  if (auto local = store.load_manifest(id)) return local;
  auto fetched = remote.get_manifest(id);
  if (!fetched) return fail(fetched.error());
  // A damaged local copy would shadow the good one forever (saving skips a present file), so
  // the server's verified copy is written over it.
  if (file_info(path_text(store.manifest_path(id)))) {
    const auto bytes = encode_manifest(*fetched);
    if (auto ok = store.write_atomic(store.manifest_path(id), bytes); !ok) return fail(ok.error());
  } else if (auto saved = store.save_manifest(*fetched); !saved) {
    return fail(saved.error());
  }
  return fetched;
}

}  // namespace tavra
