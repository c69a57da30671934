#pragma once
// Moving a build's chunks between the local store and the server on 8 threads, with retries.
// Both directions hold the store's shared lock while they run (Store::lock_shared).

#include <cstdint>
#include <functional>

#include "tavra/base/content_id.hpp"
#include "tavra/base/io_error.hpp"
#include "tavra/op_handle.hpp"
#include "tavra/remote.hpp"
#include "tavra/store.hpp"

namespace tavra {

// A plain value: safe to read from several threads at once, not to change while shared.
struct TransferTotals {
  std::uint64_t chunks = 0;  // chunks moved
  std::uint64_t bytes = 0;   // bytes moved
  friend bool operator==(const TransferTotals&, const TransferTotals&) = default;
};

// Makes sure the store holds the build's manifest and every chunk it names; blocks until done.
// A chunk whose object is not of the manifest's length counts as missing: that object is
// removed and the chunk fetched again.
// Fails with fetch_cancelled() once the cancel flag is set: requests in flight are abandoned, so
// the call returns about a second after the flag is set at the latest. A failure of the store
// itself while a chunk is written into it comes back as the store's error, marked final.
IoResult<TransferTotals> pull_build(const Store& store, const Remote& remote, const ContentId& id, OpHandle& op);

// Uploads the chunks the server lacks, then the manifest with `meta`; blocks until done.
// Fails with operation_cancelled() once the cancel flag is set, as pull_build
// does, up to the manifest: it then stays local. Sending the manifest is the operation's point
// of no return (OpHandle::enter_final_step): a cancel set before it is honoured, a later
// request_cancel refused; `on_final_step`, when set, is called right after that point.
IoResult<TransferTotals> push_build(const Store& store, const Remote& remote, const ContentId& id,
                                    const PublishMeta& meta, OpHandle& op,
                                    const std::function<void()>& on_final_step = {});

// Whether a failed transfer attempt is worth repeating: transient network failures only (the
// kinds of a dropped connection, or a failure of the HTTP client that it judges transient),
// never a final one.
bool is_retryable(const IoError& error);

}  // namespace tavra
