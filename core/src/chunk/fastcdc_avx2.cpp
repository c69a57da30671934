// Eight lanes of the 32-bit gear hash in one AVX2 register (compiled with AVX2).

#include <immintrin.h>

#include "fastcdc_lanes.hpp"

namespace tavra::fastcdc_detail {

std::size_t lane_scan_avx2(const LaneScan& scan) {
  const int step = static_cast<int>(scan.lane_bytes);
  const __m256i offsets =
      _mm256_mullo_epi32(_mm256_setr_epi32(0, 1, 2, 3, 4, 5, 6, 7), _mm256_set1_epi32(step));
  const __m256i mask = _mm256_set1_epi32(static_cast<int>(scan.mask));
  const __m256i zero = _mm256_setzero_si256();
  const int* gear = reinterpret_cast<const int*>(scan.gear);
  // Byte t of every 32-bit word, zero-extended into that word (the shuffle indexes bytes
  // within each 128-bit part).
  auto pick = [](int t) {
    return _mm256_broadcastsi128_si256(_mm_setr_epi32(static_cast<int>(0x80808000u) + t, static_cast<int>(0x80808004u) + t,
                                              static_cast<int>(0x80808008u) + t, static_cast<int>(0x8080800cu) + t));
  };
  const auto pick0 = pick(0), pick1 = pick(1), pick2 = pick(2), pick3 = pick(3);
  auto roll = [&](__m256i x, __m256i words, __m256i pick) {
    const __m256i idx = _mm256_shuffle_epi8(words, pick);
    return _mm256_add_epi32(_mm256_slli_epi32(x, 1), _mm256_i32gather_epi32(gear, idx, 4));
  };
  auto load = [&](std::size_t at) {
    return _mm256_i32gather_epi32(reinterpret_cast<const int*>(scan.src + at), offsets, 1);
  };
  auto hits_of = [&](__m256i x) {
    return static_cast<unsigned>(
        _mm256_movemask_ps(_mm256_castsi256_ps(_mm256_cmpeq_epi32(_mm256_and_si256(x, mask), zero))));
  };

  // Warm up on the 32 bytes before each lane.
  __m256i x = zero;
  for (std::size_t j = scan.begin - 32; j < scan.begin; j += 4) {
    const __m256i w = load(j);
    x = roll(roll(roll(roll(x, w, pick0), w, pick1), w, pick2), w, pick3);
  }
  if (scan.seeded) x = _mm256_blend_epi32(x, _mm256_set1_epi32(static_cast<int>(scan.state)), 1);

  auto check = [&](unsigned hits, std::size_t at) -> std::size_t {
    for (; hits != 0; hits &= hits - 1) {
      const std::size_t pos = at + static_cast<std::size_t>(__builtin_ctz(hits)) * scan.lane_bytes;
      if (scan.is_cut(scan.ctx, pos)) return pos;
    }
    return kNoCut;
  };
  const std::size_t stop = scan.begin + scan.lane_bytes;
  for (std::size_t j = scan.begin; j < stop; j += 4) {
    const __m256i w = load(j);
    const __m256i x0 = roll(x, w, pick0);
    const __m256i x1 = roll(x0, w, pick1);
    const __m256i x2 = roll(x1, w, pick2);
    const __m256i x3 = roll(x2, w, pick3);
    x = x3;
    const __m256i any = _mm256_or_si256(
        _mm256_or_si256(_mm256_cmpeq_epi32(_mm256_and_si256(x0, mask), zero),
                        _mm256_cmpeq_epi32(_mm256_and_si256(x1, mask), zero)),
        _mm256_or_si256(_mm256_cmpeq_epi32(_mm256_and_si256(x2, mask), zero),
                        _mm256_cmpeq_epi32(_mm256_and_si256(x3, mask), zero)));
    if (__builtin_expect(!_mm256_testz_si256(any, any), 0)) {
      const __m256i xs[4] = {x0, x1, x2, x3};
      for (std::size_t t = 0; t < 4; ++t) {
        if (const std::size_t pos = check(hits_of(xs[t]), j + t); pos != kNoCut) return pos;
      }
    }
  }
  return kNoCut;
}

}  // namespace tavra::fastcdc_detail
