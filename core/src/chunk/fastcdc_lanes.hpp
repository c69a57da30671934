#pragma once
// The vector cut search shared by fastcdc.cpp and its per-instruction-set kernels.
//
// The low 32 bits of the gear hash depend on the last 32 bytes alone and are cheap to compute
// for many positions at once. A position whose 32-bit hash has none of the mask's low 32 bits
// set is a candidate; `is_cut` then checks it against the whole 64-bit hash. Few candidates
// are cuts, and most positions are no candidates.

#include <cstddef>
#include <cstdint>

namespace tavra::fastcdc_detail {

struct VectorScan {
  const std::uint8_t* src = nullptr;
  std::size_t begin = 0;   // first position to test
  std::size_t end = 0;     // end - begin is a multiple of kVectorBlock
  std::uint32_t state = 0;  // low 32 bits of the hash before src[begin]
  std::uint32_t mask = 0;   // low 32 bits of the mask
  const std::uint32_t* gear = nullptr;  // low 32 bits of every gear entry
  bool (*is_cut)(const void* ctx, std::size_t pos) = nullptr;
  const void* ctx = nullptr;
};

inline constexpr std::size_t kVectorBlock = 64;
// The first position in [begin, end) that `is_cut` confirms, or kNoCut.
inline constexpr std::size_t kNoCut = ~std::size_t{0};
using VectorScanFn = std::size_t (*)(const VectorScan& scan);

std::size_t vector_scan_avx2(const VectorScan& scan);
std::size_t vector_scan_avx512(const VectorScan& scan);

}  // namespace tavra::fastcdc_detail
