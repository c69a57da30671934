#include "chunk_transfer.hpp"

#include "retry.hpp"
#include "tavra/base/utf8.hpp"
#include "tavra/transfer.hpp"

namespace tavra {

IoResult<std::uint64_t> fetch_chunk_job(const Store& store, const Remote& remote, const ContentId& id,
                                        std::uint64_t length, OpHandle& op) {
  if (op.cancelled()) return fail(fetch_cancelled());
  const ChunkLimits limits{length, &op.cancel};
  // Each piece goes to the object's temporary file as it arrives, while it is still in the
  // cache: a whole chunk held and written later costs a second trip through memory. A failed
  // attempt drops its file; only a verified body is linked into place. The store's own
  // failures are final whatever their kind, and say that the store is where they happened.
  const std::string object = utf8_lossy(store.object_path(id).native());
  const std::string tmp_folder = utf8_lossy((store.root / "tmp").native());
  auto in_store = [&](IoError err) { return io_final(in_local_store(object, std::move(err))); };
  auto attempt = [&]() -> IoResult<std::uint64_t> {
    auto pending = store.begin_chunk();
    if (!pending) return fail(io_final(in_local_store(tmp_folder, std::move(pending.error()))));
    auto got = remote.get_chunk_into(id, limits, [&](std::span<const std::uint8_t> piece) -> IoStatus {
      if (auto ok = pending->write(piece); !ok) return fail(in_store(std::move(ok.error())));
      return {};
    });
    if (!got) return got;
    if (auto ok = pending->commit(id); !ok) return fail(in_store(std::move(ok.error())));
    return got;
  };
  auto bytes = detail::with_retries(op.cancel, attempt);
  // Whatever a cancelled attempt failed with, the cancel is what happened.
  if (!bytes) return fail(op.cancelled() ? fetch_cancelled() : std::move(bytes.error()));
  op.advance(*bytes);
  return *bytes;
}

IoResult<std::uint64_t> upload_chunk_job(const Store& store, const Remote& remote, const ContentId& id, OpHandle& op) {
  if (op.cancelled()) return fail(operation_cancelled());
  auto data = store.read_chunk(id);
  if (!data) return fail(std::move(data.error()));
  auto sent = detail::with_retries(op.cancel, [&] { return remote.put_chunk(id, *data, &op.cancel); });
  if (!sent) return fail(op.cancelled() ? operation_cancelled() : std::move(sent.error()));
  op.advance(data->size());
  return static_cast<std::uint64_t>(data->size());
}

}  // namespace tavra
