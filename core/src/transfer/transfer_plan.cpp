#include "tavra/transfer_plan.hpp"

#include "chunk_map.hpp"

namespace tavra {

namespace {

TransferPlan totals_of(const ChunkMap& map) {
  TransferPlan plan;
  plan.total_chunks = map.lengths.size();
  for (const auto& [id, len] : map.lengths) plan.total_bytes += len;
  return plan;
}

}  // namespace

IoResult<TransferPlan> plan_fetch(const Store& store, const Remote& remote, const ContentId& id) {
  // It may save the server's manifest, and writers of the store hold its lock.
  auto held = store.lock_shared();
  if (!held) return fail(std::move(held.error()));
  auto manifest = manifest_for_fetch(store, remote, id);
  if (!manifest) return fail(std::move(manifest.error()));
  const ChunkMap map = build_chunk_map(*manifest);
  TransferPlan plan = totals_of(map);
  for (const auto& [chunk, len] : map.lengths) {
    if (!store.has_chunk(chunk, len)) {
      ++plan.missing_chunks;
      plan.missing_bytes += len;
    }
  }
  return plan;
}

IoResult<TransferPlan> plan_publish(const Store& store, const Remote& remote, const ContentId& id) {
  auto manifest = store.load_manifest(id);
  if (!manifest) return fail(std::move(manifest.error()));
  const ChunkMap map = build_chunk_map(*manifest);
  auto reply = remote.missing_chunks(map.keys);
  if (!reply) return fail(std::move(reply.error()));
  TransferPlan plan = totals_of(map);
  for (const auto& c : *reply) {
    // Only chunks this build uses are priced, as push_build uploads only those.
    if (const std::uint64_t* len = map.find(c)) {
      ++plan.missing_chunks;
      plan.missing_bytes += *len;
    }
  }
  return plan;
}

}  // namespace tavra
