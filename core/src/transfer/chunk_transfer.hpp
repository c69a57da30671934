#pragma once
// One chunk moved between the store and the server: the unit of work of pull_build and
// push_build, run by the transfer pool.

#include <cstdint>

#include "tavra/base/content_id.hpp"
#include "tavra/base/io_error.hpp"
#include "tavra/op_handle.hpp"
#include "tavra/remote.hpp"
#include "tavra/store.hpp"

namespace tavra {

// One download: the chunk fetched (with retries) straight into the store as it arrives,
// linked into place once verified, counted. Returns its byte count.
// `length` is the manifest's length for the chunk: a reply that grows past it is not read
// further and fails with "chunk {} corrupt in transit".
IoResult<std::uint64_t> fetch_chunk_job(const Store& store, const Remote& remote, const ContentId& id,
                                        std::uint64_t length, OpHandle& op);

// One upload: the chunk read from the store, sent (with retries), counted. Returns its byte count.
IoResult<std::uint64_t> upload_chunk_job(const Store& store, const Remote& remote, const ContentId& id, OpHandle& op);

}  // namespace tavra
