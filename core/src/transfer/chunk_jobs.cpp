#include "retry.hpp"
#include "tavra/transfer.hpp"

namespace tavra {

IoResult<std::uint64_t> fetch_chunk_job(OpHandle& op, const Remote& remote, const Store& store, const ContentId& id) {
  if (op.cancelled()) return fail_other("fetch cancelled");
  auto data = detail::with_retries([&] { return remote.get_chunk(id); });
  if (!data) return fail(std::move(data.error()));
  if (auto stored = store.put_chunk(id, *data); !stored) return fail(std::move(stored.error()));
  op.advance(data->size());
  return static_cast<std::uint64_t>(data->size());
}

IoResult<std::uint64_t> upload_chunk_job(OpHandle& op, const Store& store, const Remote& remote, const ContentId& id) {
  if (op.cancelled()) return fail_other("operation cancelled");
  auto data = store.read_chunk(id);
  if (!data) return fail(std::move(data.error()));
  auto sent = detail::with_retries([&] { return remote.put_chunk(id, *data); });
  if (!sent) return fail(std::move(sent.error()));
  op.advance(data->size());
  return static_cast<std::uint64_t>(data->size());
}

}  // namespace tavra
