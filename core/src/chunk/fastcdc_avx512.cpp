// The 32-bit gear hash of 64 positions per block with AVX-512 (compiled with AVX512F/BW/VBMI).
//
// The gear entries are looked up in registers, one byte plane at a time (two 128-byte table
// lookups per plane), and laid out as the 32 even and 32 odd positions of the block. A pair
// of bytes folds into one term, q = 2 g(even) + g(odd), and the hashes after the odd bytes
// are a weighted prefix sum of those terms (h = 4 h' + q) over sixteen lanes, carried from
// half-block to half-block; the hash after an even byte is the next odd one less that odd
// byte's entry, halved, so it is tested against the mask shifted left by one.

#include <immintrin.h>

#include "fastcdc_lanes.hpp"

namespace tavra::fastcdc_detail {
namespace {

// The byte order of a block before the lookups: after the two unpack stages, vector r holds
// the entries of positions 32 (r / 2) + 2 k + (r % 2), k = 0..15, in lane order.
__m512i block_order() {
  alignas(64) std::uint8_t order[64];
  for (unsigned lane = 0; lane < 4; ++lane) {
    for (unsigned q = 0; q < 16; ++q) {
      const unsigned r = q / 4, d = q % 4;
      order[16 * lane + q] = static_cast<std::uint8_t>(32 * (r / 2) + 2 * (4 * lane + d) + r % 2);
    }
  }
  return _mm512_load_si512(order);
}

}  // namespace

std::size_t vector_scan_avx512(const VectorScan& scan) {
  alignas(64) std::uint8_t planes[4][256];
  for (unsigned b = 0; b < 256; ++b) {
    for (unsigned k = 0; k < 4; ++k) planes[k][b] = static_cast<std::uint8_t>(scan.gear[b] >> (8 * k));
  }
  __m512i table[4][4];
  for (unsigned k = 0; k < 4; ++k) {
    for (unsigned q = 0; q < 4; ++q) table[k][q] = _mm512_load_si512(planes[k] + 64 * q);
  }
  const __m512i order = block_order();
  const __m512i zero = _mm512_setzero_si512();
  const __m512i mask = _mm512_set1_epi32(static_cast<int>(scan.mask));
  const __m512i mask_ls = _mm512_set1_epi32(static_cast<int>(scan.mask << 1));
  const __m512i carry_shift = _mm512_setr_epi32(2, 4, 6, 8, 10, 12, 14, 16, 18, 20, 22, 24, 26, 28, 30, 32);
  const __m512i last = _mm512_set1_epi32(15);
  __m512i carry = _mm512_set1_epi32(static_cast<int>(scan.state));

  // Candidates of one half-block in position order: bit k of `even` is position 2k, of `odd`
  // position 2k + 1.
  auto check = [&](std::uint32_t even, std::uint32_t odd, std::size_t base) -> std::size_t {
    while ((even | odd) != 0) {
      const unsigned e = even != 0 ? 2 * static_cast<unsigned>(__builtin_ctz(even)) : 64;
      const unsigned o = odd != 0 ? 2 * static_cast<unsigned>(__builtin_ctz(odd)) + 1 : 64;
      const unsigned at = e < o ? e : o;
      if (e < o) {
        even &= even - 1;
      } else {
        odd &= odd - 1;
      }
      if (scan.is_cut(scan.ctx, base + at)) return base + at;
    }
    return kNoCut;
  };
  auto half = [&](__m512i g_even, __m512i g_odd, std::size_t base) -> std::size_t {
    __m512i s = _mm512_add_epi32(_mm512_slli_epi32(g_even, 1), g_odd);
    s = _mm512_add_epi32(s, _mm512_slli_epi32(_mm512_alignr_epi32(s, zero, 15), 2));
    s = _mm512_add_epi32(s, _mm512_slli_epi32(_mm512_alignr_epi32(s, zero, 14), 4));
    s = _mm512_add_epi32(s, _mm512_slli_epi32(_mm512_alignr_epi32(s, zero, 12), 8));
    s = _mm512_add_epi32(s, _mm512_slli_epi32(_mm512_alignr_epi32(s, zero, 8), 16));
    const __m512i h = _mm512_add_epi32(s, _mm512_sllv_epi32(carry, carry_shift));
    carry = _mm512_permutexvar_epi32(last, h);
    const __mmask16 odd = _mm512_testn_epi32_mask(h, mask);
    const __mmask16 even = _mm512_testn_epi32_mask(_mm512_sub_epi32(h, g_odd), mask_ls);
    if (__builtin_expect((odd | even) != 0, 0)) return check(even, odd, base);
    return kNoCut;
  };

  for (std::size_t i = scan.begin; i < scan.end; i += kVectorBlock) {
    const __m512i bytes = _mm512_permutexvar_epi8(order, _mm512_loadu_si512(scan.src + i));
    const __mmask64 upper = _mm512_movepi8_mask(bytes);
    auto plane = [&](unsigned k) {
      const __m512i lo = _mm512_permutex2var_epi8(table[k][0], bytes, table[k][1]);
      const __m512i hi = _mm512_permutex2var_epi8(table[k][2], bytes, table[k][3]);
      return _mm512_mask_blend_epi8(upper, lo, hi);
    };
    const __m512i p0 = plane(0), p1 = plane(1), p2 = plane(2), p3 = plane(3);
    const __m512i a = _mm512_unpacklo_epi8(p0, p1), b = _mm512_unpackhi_epi8(p0, p1);
    const __m512i c = _mm512_unpacklo_epi8(p2, p3), d = _mm512_unpackhi_epi8(p2, p3);
    if (const std::size_t hit = half(_mm512_unpacklo_epi16(a, c), _mm512_unpackhi_epi16(a, c), i); hit != kNoCut) {
      return hit;
    }
    if (const std::size_t hit = half(_mm512_unpacklo_epi16(b, d), _mm512_unpackhi_epi16(b, d), i + 32);
        hit != kNoCut) {
      return hit;
    }
  }
  return kNoCut;
}

}  // namespace tavra::fastcdc_detail
