// Sixteen lanes of the 32-bit gear hash in one AVX-512 register (compiled with AVX512F/BW).

#include <immintrin.h>

#include "fastcdc_lanes.hpp"

namespace tavra::fastcdc_detail {

std::size_t lane_scan_avx512(const LaneScan& scan) {
  const int step = static_cast<int>(scan.lane_bytes);
  const __m512i offsets = _mm512_mullo_epi32(
      _mm512_setr_epi32(0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15), _mm512_set1_epi32(step));
  const __m512i mask = _mm512_set1_epi32(static_cast<int>(scan.mask));
  const int* gear = reinterpret_cast<const int*>(scan.gear);
  // Byte t of every 32-bit word, zero-extended into that word (the shuffle indexes bytes
  // within each 128-bit part).
  auto pick = [](int t) {
    return _mm512_broadcast_i32x4(_mm_setr_epi32(static_cast<int>(0x80808000u) + t, static_cast<int>(0x80808004u) + t,
                                              static_cast<int>(0x80808008u) + t, static_cast<int>(0x8080800cu) + t));
  };
  const auto pick0 = pick(0), pick1 = pick(1), pick2 = pick(2), pick3 = pick(3);
  auto roll = [&](__m512i x, __m512i words, __m512i pick) {
    const __m512i idx = _mm512_shuffle_epi8(words, pick);
    return _mm512_add_epi32(_mm512_slli_epi32(x, 1), _mm512_i32gather_epi32(idx, gear, 4));
  };
  auto load = [&](std::size_t at) {
    return _mm512_i32gather_epi32(offsets, reinterpret_cast<const int*>(scan.src + at), 1);
  };

  // Warm up on the 32 bytes before each lane.
  __m512i x = _mm512_setzero_si512();
  for (std::size_t j = scan.begin - 32; j < scan.begin; j += 4) {
    const __m512i w = load(j);
    x = roll(roll(roll(roll(x, w, pick0), w, pick1), w, pick2), w, pick3);
  }
  if (scan.seeded) x = _mm512_mask_set1_epi32(x, 1, static_cast<int>(scan.state));

  auto check = [&](__mmask16 hits, std::size_t at) -> std::size_t {
    for (unsigned bits = hits; bits != 0; bits &= bits - 1) {
      const std::size_t pos = at + static_cast<std::size_t>(__builtin_ctz(bits)) * scan.lane_bytes;
      if (scan.is_cut(scan.ctx, pos)) return pos;
    }
    return kNoCut;
  };
  const std::size_t stop = scan.begin + scan.lane_bytes;
  for (std::size_t j = scan.begin; j < stop; j += 4) {
    const __m512i w = load(j);
    const __m512i x0 = roll(x, w, pick0);
    const __m512i x1 = roll(x0, w, pick1);
    const __m512i x2 = roll(x1, w, pick2);
    const __m512i x3 = roll(x2, w, pick3);
    x = x3;
    const __mmask16 h0 = _mm512_testn_epi32_mask(x0, mask);
    const __mmask16 h1 = _mm512_testn_epi32_mask(x1, mask);
    const __mmask16 h2 = _mm512_testn_epi32_mask(x2, mask);
    const __mmask16 h3 = _mm512_testn_epi32_mask(x3, mask);
    if (__builtin_expect((h0 | h1 | h2 | h3) != 0, 0)) {
      for (std::size_t t = 0; t < 4; ++t) {
        const __mmask16 h = t == 0 ? h0 : t == 1 ? h1 : t == 2 ? h2 : h3;
        if (const std::size_t pos = check(h, j + t); pos != kNoCut) return pos;
      }
    }
  }
  return kNoCut;
}

}  // namespace tavra::fastcdc_detail
