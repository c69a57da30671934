#include "chunk_map.hpp"
#include "chunk_transfer.hpp"
#include "tavra/transfer.hpp"
#include "transfer_pool.hpp"

namespace tavra {

namespace {

// The presence reply, keeping only identifiers this build uses: a server that names a chunk
// we never offered gets nothing for it, and no length is invented.
std::vector<ContentId> requested_only(const ChunkMap& map, std::vector<ContentId> reply) {
  std::erase_if(reply, [&](const ContentId& c) { return map.find(c) == nullptr; });
  return reply;
}

}  // namespace

IoResult<TransferTotals> push_build(const Store& store, const Remote& remote, const ContentId& id,
                                    const PublishMeta& meta, OpHandle& op, const std::function<void()>& on_final_step) {
  auto held = store.lock_shared();  // no prune while the build's chunks are read
  if (!held) return fail(std::move(held.error()));
  auto manifest = store.load_manifest(id);
  if (!manifest) return fail(std::move(manifest.error()));
  const ChunkMap map = build_chunk_map(*manifest);
  auto reply = remote.missing_chunks(map.keys);
  if (!reply) return fail(std::move(reply.error()));
  const std::vector<ContentId> wanted = requested_only(map, std::move(*reply));

  std::uint64_t bytes = 0;
  if (wanted.empty()) {
    op.start_phase(0);
  } else {
    std::uint64_t total = 0;
    for (const auto& c : wanted) total += *map.find(c);
    op.start_phase(total);
    auto sent = detail::run_on_transfer_pool(wanted, [&](const ContentId& c) { return upload_chunk_job(store, remote, c, op); });
    if (!sent) return fail(std::move(sent.error()));
    bytes = *sent;
  }
  // The manifest goes last: the build exists on the server only once all its chunks do. A
  // cancel that came before it is honoured; from here on the publish goes through.
  if (!op.enter_final_step()) return fail(operation_cancelled());
  if (on_final_step) on_final_step();
  if (auto put = remote.put_manifest(*manifest, meta); !put) return fail(std::move(put.error()));
  return TransferTotals{wanted.size(), bytes};
}

}  // namespace tavra
