#include <oneapi/tbb/parallel_for.h>

#include "chunk_map.hpp"
#include "chunk_transfer.hpp"
#include "tavra/base/utf8.hpp"
#include "tavra/transfer.hpp"
#include "transfer_pool.hpp"

namespace tavra {

namespace {

// The identifiers the store lacks whole, in key order; one metadata query each, on the shared
// pool. An object of the wrong size, or anything else at its path that is not a regular file
// (a folder, a link), is removed on the way: a download would otherwise find the name taken
// and keep it.
IoResult<std::vector<ContentId>> absent_chunks(const Store& store, const ChunkMap& map) {
  const std::vector<ContentId>& keys = map.keys;
  try {
    std::vector<std::uint8_t> absent(keys.size(), 0);
    tbb::parallel_for(tbb::blocked_range<std::size_t>(0, keys.size(), 256), [&](const auto& range) {
      for (std::size_t i = range.begin(); i != range.end(); ++i) {
        absent[i] = store.has_chunk(keys[i], *map.find(keys[i])) ? 0 : 1;
      }
    });
    std::vector<ContentId> out;
    for (std::size_t i = 0; i < keys.size(); ++i) {
      if (!absent[i]) continue;
      if (store.has_anything_at(keys[i])) {
        if (auto ok = store.remove_chunk(keys[i]); !ok) {
          return fail(in_local_store(utf8_lossy(store.object_path(keys[i]).native()), std::move(ok.error())));
        }
      }
      out.push_back(keys[i]);
    }
    return out;
  } catch (const std::exception& e) {
    return fail_other(std::string("presence test: ") + e.what());
  }
}

}  // namespace

IoResult<TransferTotals> pull_build(const Store& store, const Remote& remote, const ContentId& id, OpHandle& op) {
  auto held = store.lock_shared();  // no prune while chunks arrive that nothing references yet
  if (!held) return fail(std::move(held.error()));
  auto manifest = manifest_for_fetch(store, remote, id);
  if (!manifest) return fail(std::move(manifest.error()));
  const ChunkMap map = build_chunk_map(*manifest);
  auto wanted = absent_chunks(store, map);
  if (!wanted) return fail(std::move(wanted.error()));
  if (wanted->empty()) {
    op.start_phase(0);
    return TransferTotals{};
  }
  std::uint64_t total = 0;
  for (const auto& c : *wanted) total += *map.find(c);
  op.start_phase(total);
  auto bytes = detail::run_on_transfer_pool(
      *wanted, [&](const ContentId& c) { return fetch_chunk_job(store, remote, c, *map.find(c), op); });
  if (!bytes) return fail(std::move(bytes.error()));
  return TransferTotals{wanted->size(), *bytes};
}

}  // namespace tavra
