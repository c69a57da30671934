#include "chunk_transfer.hpp"

#include "retry.hpp"
#include "tavra/transfer.hpp"

namespace tavra {

namespace {

IoError cancelled(const char* text) { return io_error(ErrorKind::cancelled, text); }

}  // namespace

IoResult<std::uint64_t> fetch_chunk_job(const Store& store, const Remote& remote, const ContentId& id,
                                        std::uint64_t length, OpHandle& op) {
  if (op.cancelled()) return fail(cancelled("fetch cancelled"));
  const ChunkLimits limits{length, &op.cancel};
  // Each piece goes to the object's temporary file as it arrives, while it is still in the
  // cache: a whole chunk held and written later costs a second trip through memory. A failed
  // attempt drops its file; only a verified body is linked into place. The store's own
  // failures are final whatever their kind.
  bool store_failed = false;
  auto attempt = [&]() -> IoResult<std::uint64_t> {
    store_failed = false;
    auto pending = store.begin_chunk();
    if (!pending) {
      store_failed = true;
      return fail(std::move(pending.error()));
    }
    auto got = remote.get_chunk_into(id, limits, [&](std::span<const std::uint8_t> piece) {
      auto ok = pending->write(piece);
      store_failed = !ok;
      return ok;
    });
    if (!got) return got;
    if (auto ok = pending->commit(id); !ok) {
      store_failed = true;
      return fail(std::move(ok.error()));
    }
    return got;
  };
  auto bytes = detail::with_retries(op.cancel, attempt, [&](const IoError& e) { return !store_failed && is_retryable(e); });
  // Whatever a cancelled attempt failed with, the cancel is what happened.
  if (!bytes) return fail(op.cancelled() ? cancelled("fetch cancelled") : std::move(bytes.error()));
  op.advance(*bytes);
  return *bytes;
}

IoResult<std::uint64_t> upload_chunk_job(const Store& store, const Remote& remote, const ContentId& id, OpHandle& op) {
  if (op.cancelled()) return fail(cancelled("operation cancelled"));
  auto data = store.read_chunk(id);
  if (!data) return fail(std::move(data.error()));
  auto sent = detail::with_retries(op.cancel, [&] { return remote.put_chunk(id, *data, &op.cancel); });
  if (!sent) return fail(op.cancelled() ? cancelled("operation cancelled") : std::move(sent.error()));
  op.advance(data->size());
  return static_cast<std::uint64_t>(data->size());
}

}  // namespace tavra
