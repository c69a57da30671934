/*
 * Defines the per-chunk download and upload jobs. A download fetches the chunk with retries and
 * stores it. An upload reads the chunk from the store and sends it with retries. Each job checks
 * the cancel flag first. If a failure happens while cancelled, the job reports the cancel rather
 * than the attempt's error. On success it advances the operation's progress and returns the byte
 * count.
 */
#include "chunk_jobs.hpp"

#include "retry.hpp"
#include "tavra/transfer.hpp"

namespace tavra {

namespace {

IoError cancelled(const char* text) { return io_error(ErrorKind::cancelled, text); }

}  // namespace

IoResult<std::uint64_t> fetch_chunk_job(const Store& store, const Remote& remote, const ContentId& id,
                                        std::uint64_t length, OpHandle& op) {
  if (op.cancelled()) return fail(cancelled("fetch cancelled"));
  // The request receives the manifest's length and the same cancel flag that the retry loop
  // watches.
  const ChunkLimits limits{length, &op.cancel};
  auto data = detail::with_retries(op.cancel, [&] { return remote.get_chunk(id, limits); });
  // Whatever a cancelled attempt failed with, the cancel is what happened.
  if (!data) return fail(op.cancelled() ? cancelled("fetch cancelled") : std::move(data.error()));
  // put_chunk only fails on a store error; a chunk that is already present still counts toward
  // progress.
  if (auto stored = store.put_chunk(id, *data); !stored) return fail(std::move(stored.error()));
  op.advance(data->size());
  return static_cast<std::uint64_t>(data->size());
}

IoResult<std::uint64_t> upload_chunk_job(const Store& store, const Remote& remote, const ContentId& id, OpHandle& op) {
  if (op.cancelled()) return fail(cancelled("operation cancelled"));
  // read_chunk checks the object against its identifier, so a damaged object fails here and is
  // never sent.
  auto data = store.read_chunk(id);
  if (!data) return fail(std::move(data.error()));
  auto sent = detail::with_retries(op.cancel, [&] { return remote.put_chunk(id, *data, &op.cancel); });
  if (!sent) return fail(op.cancelled() ? cancelled("operation cancelled") : std::move(sent.error()));
  op.advance(data->size());
  return static_cast<std::uint64_t>(data->size());
}

}  // namespace tavra
