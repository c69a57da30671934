// BLAKE3 kernel for AVX2: eight inputs per pass, one per 32-bit lane.

#include <immintrin.h>

#include "blake3_kernels.hpp"

namespace tavra::blake3_detail {
namespace {

using V = __m256i;
// Eight 32-bit lanes per 256-bit register, so each pass hashes eight inputs side by side.
constexpr unsigned kLanes = 8;

inline V add(V a, V b) { return _mm256_add_epi32(a, b); }
inline V xr(V a, V b) { return _mm256_xor_si256(a, b); }
inline V set1(std::uint32_t x) { return _mm256_set1_epi32(static_cast<int>(x)); }
inline V loadu(const void* p) { return _mm256_loadu_si256(static_cast<const V*>(p)); }
// Rotations by 16 and 8 move whole bytes, so one byte shuffle per register does each; rot12 and
// rot7 need two shifts and an OR.
inline V rot16(V x) {
  return _mm256_shuffle_epi8(x, _mm256_set_epi8(13, 12, 15, 14, 9, 8, 11, 10, 5, 4, 7, 6, 1, 0, 3, 2, 13, 12, 15, 14, 9,
                                                8, 11, 10, 5, 4, 7, 6, 1, 0, 3, 2));
}
inline V rot8(V x) {
  return _mm256_shuffle_epi8(x, _mm256_set_epi8(12, 15, 14, 13, 8, 11, 10, 9, 4, 7, 6, 5, 0, 3, 2, 1, 12, 15, 14, 13, 8,
                                                11, 10, 9, 4, 7, 6, 5, 0, 3, 2, 1));
}
// Shifting right by 12 and left by 20 (12 + 20 = 32) gives a right rotation; 0x00001000 becomes
// 0x00000001.
inline V rot12(V x) { return _mm256_or_si256(_mm256_srli_epi32(x, 12), _mm256_slli_epi32(x, 20)); }
inline V rot7(V x) { return _mm256_or_si256(_mm256_srli_epi32(x, 7), _mm256_slli_epi32(x, 25)); }

// 8x8 transpose of 32-bit words: rows (one per lane) to columns (one per word).
inline void transpose8(V r[8]) {
  // The unpacks work inside each 128-bit half, so after the two unpack stages each half holds a
  // 4x4 transpose.
  const V t0 = _mm256_unpacklo_epi32(r[0], r[1]);
  const V t1 = _mm256_unpackhi_epi32(r[0], r[1]);
  const V t2 = _mm256_unpacklo_epi32(r[2], r[3]);
  const V t3 = _mm256_unpackhi_epi32(r[2], r[3]);
  const V t4 = _mm256_unpacklo_epi32(r[4], r[5]);
  const V t5 = _mm256_unpackhi_epi32(r[4], r[5]);
  const V t6 = _mm256_unpacklo_epi32(r[6], r[7]);
  const V t7 = _mm256_unpackhi_epi32(r[6], r[7]);
  const V u0 = _mm256_unpacklo_epi64(t0, t2);
  const V u1 = _mm256_unpackhi_epi64(t0, t2);
  const V u2 = _mm256_unpacklo_epi64(t1, t3);
  const V u3 = _mm256_unpackhi_epi64(t1, t3);
  const V u4 = _mm256_unpacklo_epi64(t4, t6);
  const V u5 = _mm256_unpackhi_epi64(t4, t6);
  const V u6 = _mm256_unpacklo_epi64(t5, t7);
  const V u7 = _mm256_unpackhi_epi64(t5, t7);
  // 0x20 joins the low halves of both operands and 0x31 the high halves. For example, r[0] gets
  // word 0 of rows 0 to 3 (from u0) followed by word 0 of rows 4 to 7 (from u4), and r[4] gets
  // word 4 of the same rows.
  r[0] = _mm256_permute2x128_si256(u0, u4, 0x20);
  r[1] = _mm256_permute2x128_si256(u1, u5, 0x20);
  r[2] = _mm256_permute2x128_si256(u2, u6, 0x20);
  r[3] = _mm256_permute2x128_si256(u3, u7, 0x20);
  r[4] = _mm256_permute2x128_si256(u0, u4, 0x31);
  r[5] = _mm256_permute2x128_si256(u1, u5, 0x31);
  r[6] = _mm256_permute2x128_si256(u2, u6, 0x31);
  r[7] = _mm256_permute2x128_si256(u3, u7, 0x31);
}

// Input l's 64-byte block starts at input + l * stride + offset and is read as two unaligned
// 32-byte loads, words 0 to 7 and then 8 to 15. After each transpose, m[w] holds word w of every
// input.
inline void load_message(const std::uint8_t* input, std::size_t stride, std::size_t offset, V m[16]) {
  for (int q = 0; q < 2; ++q) {
    for (unsigned l = 0; l < kLanes; ++l) m[8 * q + l] = loadu(input + l * stride + offset + 32 * q);
    transpose8(m + 8 * q);
  }
}

// h[w] holds chaining word w of every lane. Transposing gives each lane its eight words in one
// register, written as 32 bytes at out + 32 * l, the same layout the portable kernel uses.
inline void store_cvs(const V h[8], std::uint8_t* out) {
  V r[8] = {h[0], h[1], h[2], h[3], h[4], h[5], h[6], h[7]};
  transpose8(r);
  for (unsigned l = 0; l < kLanes; ++l) _mm256_storeu_si256(reinterpret_cast<V*>(out + 32 * l), r[l]);
}

#include "blake3_lanes.inc"

}  // namespace

void hash_many_avx2(const std::uint8_t* input, std::size_t stride, std::size_t count, std::size_t blocks,
                    const std::uint32_t key[8], std::uint64_t counter, bool increment_counter, std::uint8_t flags,
                    std::uint8_t flags_start, std::uint8_t flags_end, std::uint8_t* out) {
  // Both calls get the same arguments; the SSE4.1 kernel in turn hands on to the portable one, so
  // the chain is AVX2, then SSE4.1, then portable.
  hash_whole_groups(input, stride, count, blocks, key, counter, increment_counter, flags, flags_start, flags_end, out);
  hash_many_sse41(input, stride, count, blocks, key, counter, increment_counter, flags, flags_start, flags_end, out);
}

}  // namespace tavra::blake3_detail
