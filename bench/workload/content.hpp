#pragma once
// The bytes of a stream: blocks of 64 KiB, each a pure function of (stream, block index, kind),
// so any range can be made without making what comes before it.

#include <cstddef>
#include <cstdint>
#include <span>

#include "plan.hpp"

namespace tavra::workload {

constexpr std::size_t kBlock = 64 << 10;

// Fills `out` (kBlock bytes) with block `index` of `stream`.
void fill_block(std::uint64_t stream, std::uint64_t index, ContentKind kind, std::span<std::uint8_t> out);

// Makes `seg` of a file of this kind into `out` (seg.len bytes), using `scratch` (kBlock bytes).
void fill_segment(const Segment& seg, ContentKind kind, std::span<std::uint8_t> out, std::span<std::uint8_t> scratch);

}  // namespace tavra::workload
