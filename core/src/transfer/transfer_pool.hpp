#pragma once
// The parallel sum over a transfer list on a pool of exactly 8 threads, made for one call.

#include <cstdint>
#include <functional>
#include <vector>

#include "tavra/base/content_id.hpp"
#include "tavra/base/io_error.hpp"

namespace tavra::detail {

constexpr int kTransferThreads = 8;

using ChunkJob = std::function<IoResult<std::uint64_t>(const ContentId&)>;

// Runs `job` over `ids` on 8 threads of its own. The list starts as 8 contiguous pieces; a
// thread whose piece is done takes the unstarted half of the largest remaining piece. A piece
// runs in list order and stops at its first failure, and its thread then takes no more work;
// the other pieces run to their ends. A job that throws fails with "transfer worker failed: {}".
// The result is the sum of the jobs' byte counts, or the failure that comes first in list order.
IoResult<std::uint64_t> run_on_transfer_pool(const std::vector<ContentId>& ids, const ChunkJob& job);

}  // namespace tavra::detail
