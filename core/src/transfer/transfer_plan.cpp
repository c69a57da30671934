#include "tavra/transfer_plan.hpp"

#include "chunk_map.hpp"
#include "tavra/json.hpp"

template <>
struct tavra::json::Record<tavra::TransferPlan> {
  static constexpr std::string_view name = "TransferPlan";
  static constexpr auto fields = std::make_tuple(field("total_chunks", &TransferPlan::total_chunks),
                                                 field("missing_chunks", &TransferPlan::missing_chunks),
                                                 field("total_bytes", &TransferPlan::total_bytes),
                                                 field("missing_bytes", &TransferPlan::missing_bytes));
};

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
  auto manifest = manifest_for_fetch(store, remote, id);
  if (!manifest) return fail(std::move(manifest.error()));
  const ChunkMap map = build_chunk_map(*manifest);
  TransferPlan plan = totals_of(map);
  for (const auto& [chunk, len] : map.lengths) {
    if (!store.has_chunk(chunk)) {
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

std::string write_transfer_plan_json(const TransferPlan& plan) { return json::write_compact(plan); }

}  // namespace tavra
