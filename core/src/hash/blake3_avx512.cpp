// BLAKE3 kernel for AVX-512: sixteen inputs per pass, one per 32-bit lane.

// g++ 12 at -O3 flags the deliberately undefined pass-through operand inside
// its own AVX-512 intrinsics as uninitialised; nothing of ours is affected.
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic ignored "-Wuninitialized"
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"
#endif

#include <immintrin.h>

#include "blake3_kernels.hpp"

namespace tavra::blake3_detail {
namespace {

using V = __m512i;
constexpr unsigned kLanes = 16;

inline V add(V a, V b) { return _mm512_add_epi32(a, b); }
inline V xr(V a, V b) { return _mm512_xor_si512(a, b); }
inline V set1(std::uint32_t x) { return _mm512_set1_epi32(static_cast<int>(x)); }
inline V loadu(const void* p) { return _mm512_loadu_si512(p); }
inline V rot16(V x) { return _mm512_ror_epi32(x, 16); }
inline V rot12(V x) { return _mm512_ror_epi32(x, 12); }
inline V rot8(V x) { return _mm512_ror_epi32(x, 8); }
inline V rot7(V x) { return _mm512_ror_epi32(x, 7); }

// 16x16 transpose of 32-bit words: rows (one per lane) to columns (one per word).
// First 4x4 inside every 128-bit block, then 4x4 of the blocks themselves.
inline void transpose16(V r[16]) {
  V a[4][4];
  for (int g = 0; g < 4; ++g) {
    const V t0 = _mm512_unpacklo_epi32(r[4 * g], r[4 * g + 1]);
    const V t1 = _mm512_unpackhi_epi32(r[4 * g], r[4 * g + 1]);
    const V t2 = _mm512_unpacklo_epi32(r[4 * g + 2], r[4 * g + 3]);
    const V t3 = _mm512_unpackhi_epi32(r[4 * g + 2], r[4 * g + 3]);
    a[g][0] = _mm512_unpacklo_epi64(t0, t2);
    a[g][1] = _mm512_unpackhi_epi64(t0, t2);
    a[g][2] = _mm512_unpacklo_epi64(t1, t3);
    a[g][3] = _mm512_unpackhi_epi64(t1, t3);
  }
  // Block k of a[g][j] holds word 4k+j of rows 4g..4g+3.
  for (int j = 0; j < 4; ++j) {
    const V p = _mm512_shuffle_i32x4(a[0][j], a[1][j], 0x44);
    const V q = _mm512_shuffle_i32x4(a[0][j], a[1][j], 0xEE);
    const V s = _mm512_shuffle_i32x4(a[2][j], a[3][j], 0x44);
    const V t = _mm512_shuffle_i32x4(a[2][j], a[3][j], 0xEE);
    r[j] = _mm512_shuffle_i32x4(p, s, 0x88);
    r[4 + j] = _mm512_shuffle_i32x4(p, s, 0xDD);
    r[8 + j] = _mm512_shuffle_i32x4(q, t, 0x88);
    r[12 + j] = _mm512_shuffle_i32x4(q, t, 0xDD);
  }
}

inline void load_message(const std::uint8_t* input, std::size_t stride, std::size_t offset, V m[16]) {
  for (unsigned l = 0; l < kLanes; ++l) m[l] = loadu(input + l * stride + offset);
  transpose16(m);
}

inline void store_cvs(const V h[8], std::uint8_t* out) {
  V r[16];
  for (int i = 0; i < 8; ++i) {
    r[i] = h[i];
    r[i + 8] = _mm512_setzero_si512();
  }
  transpose16(r);
  for (unsigned l = 0; l < kLanes; ++l) {
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(out + 32 * l), _mm512_castsi512_si256(r[l]));
  }
}

#include "blake3_lanes.inc"

}  // namespace

void hash_many_avx512(const std::uint8_t* input, std::size_t stride, std::size_t count, std::size_t blocks,
                      const std::uint32_t key[8], std::uint64_t counter, bool increment_counter, std::uint8_t flags,
                      std::uint8_t flags_start, std::uint8_t flags_end, std::uint8_t* out) {
  hash_whole_groups(input, stride, count, blocks, key, counter, increment_counter, flags, flags_start, flags_end, out);
  hash_many_avx2(input, stride, count, blocks, key, counter, increment_counter, flags, flags_start, flags_end, out);
}

}  // namespace tavra::blake3_detail
