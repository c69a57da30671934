#pragma once
// The vector cut search shared by fastcdc.cpp and its per-instruction-set kernels.
//
// A block of kLaneCount lanes, each `lane_bytes` long, is scanned at once: every lane rolls
// the low 32 bits of the gear hash one byte per step, and a position whose 32-bit hash has
// none of the mask's low 32 bits set is a candidate. The low 32 bits of the gear hash depend
// on the last 32 bytes alone, so each lane starts 32 bytes before its first position; only
// the first lane of a search may instead start from the hash carried in. A candidate is
// checked against the whole 64-bit hash by `is_cut`; most are not cuts.

#include <cstddef>
#include <cstdint>

namespace tavra::fastcdc_detail {

struct LaneScan {
  const std::uint8_t* src = nullptr;
  std::size_t begin = 0;       // the block's first position; at least 32
  std::size_t lane_bytes = 0;  // a multiple of 4
  std::uint32_t state = 0;     // low 32 bits of the hash before src[begin], used when `seeded`
  bool seeded = false;         // lane 0 starts from `state` instead of the 32 bytes before it
  std::uint32_t mask = 0;      // low 32 bits of the mask
  const std::uint32_t* gear = nullptr;  // low 32 bits of every gear entry
  bool (*is_cut)(const void* ctx, std::size_t pos) = nullptr;
  const void* ctx = nullptr;
};

// Returns some position of the block that `is_cut` confirmed (not necessarily the first), or
// kNoCut when the block holds none.
constexpr std::size_t kNoCut = ~std::size_t{0};
using LaneScanFn = std::size_t (*)(const LaneScan& scan);

constexpr std::size_t kAvx512Lanes = 16;
constexpr std::size_t kAvx2Lanes = 8;

std::size_t lane_scan_avx512(const LaneScan& scan);
std::size_t lane_scan_avx2(const LaneScan& scan);

}  // namespace tavra::fastcdc_detail
