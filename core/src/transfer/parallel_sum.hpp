#pragma once
// The parallel sum over a transfer list on a pool of exactly 8 threads.

#include <oneapi/tbb/blocked_range.h>
#include <oneapi/tbb/global_control.h>
#include <oneapi/tbb/parallel_reduce.h>
#include <oneapi/tbb/task_arena.h>

#include <algorithm>
#include <cstdint>
#include <exception>
#include <optional>
#include <thread>
#include <vector>

#include "tavra/content_id.hpp"
#include "tavra/io_error.hpp"

namespace tavra::detail {

constexpr int kTransferThreads = 8;

// Per piece: the running sum, or the first failure with its list position.
struct PieceResult {
  std::uint64_t bytes = 0;
  std::optional<IoError> error;
  std::size_t error_at = 0;
};

// Runs `job` over `ids`: the list is split recursively across the pool; each piece runs in list
// order and stops at its first failure, the others run to their ends. The failure reported is the
// first in list order.
template <class Job>
IoResult<std::uint64_t> parallel_sum(const std::vector<ContentId>& ids, Job&& job) {
  try {
    // Eight transfers at once whatever the processor count: lift the process-wide worker cap
    // while the pool exists.
    const auto wanted = static_cast<std::size_t>(
        std::max<unsigned>(kTransferThreads, std::thread::hardware_concurrency()));
    tbb::global_control allow(tbb::global_control::max_allowed_parallelism, wanted);
    tbb::task_arena pool(kTransferThreads);
    PieceResult total = pool.execute([&] {
      return tbb::parallel_reduce(
          tbb::blocked_range<std::size_t>(0, ids.size(), 1), PieceResult{},
          [&](const tbb::blocked_range<std::size_t>& range, PieceResult piece) {
            if (piece.error) return piece;  // this piece already stopped
            for (std::size_t i = range.begin(); i != range.end(); ++i) {
              auto moved = job(ids[i]);
              if (!moved) {
                piece.error = std::move(moved.error());
                piece.error_at = i;
                return piece;
              }
              piece.bytes += *moved;
            }
            return piece;
          },
          [](PieceResult left, PieceResult right) {
            if (left.error && (!right.error || left.error_at < right.error_at)) return left;
            if (right.error) return right;
            left.bytes += right.bytes;
            return left;
          },
          tbb::simple_partitioner());
    });
    if (total.error) return fail(std::move(*total.error));
    return total.bytes;
  } catch (const std::exception& e) {
    return fail_other(std::string("transfer pool: ") + e.what());
  }
}

}  // namespace tavra::detail
