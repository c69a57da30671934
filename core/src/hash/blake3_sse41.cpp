// BLAKE3 kernel for SSE4.1: four inputs per pass, one per 32-bit lane.

#include <immintrin.h>

#include "blake3_kernels.hpp"

namespace tavra::blake3_detail {
namespace {

using V = __m128i;
// Four 32-bit lanes per 128-bit register, so each pass hashes four inputs.
constexpr unsigned kLanes = 4;

inline V add(V a, V b) { return _mm_add_epi32(a, b); }
inline V xr(V a, V b) { return _mm_xor_si128(a, b); }
inline V set1(std::uint32_t x) { return _mm_set1_epi32(static_cast<int>(x)); }
inline V loadu(const void* p) { return _mm_loadu_si128(static_cast<const V*>(p)); }
// These rotations move whole bytes, so a byte shuffle does them; rot12 and rot7 combine two
// shifts.
inline V rot16(V x) { return _mm_shuffle_epi8(x, _mm_set_epi8(13, 12, 15, 14, 9, 8, 11, 10, 5, 4, 7, 6, 1, 0, 3, 2)); }
inline V rot8(V x) { return _mm_shuffle_epi8(x, _mm_set_epi8(12, 15, 14, 13, 8, 11, 10, 9, 4, 7, 6, 5, 0, 3, 2, 1)); }
inline V rot12(V x) { return _mm_or_si128(_mm_srli_epi32(x, 12), _mm_slli_epi32(x, 20)); }
inline V rot7(V x) { return _mm_or_si128(_mm_srli_epi32(x, 7), _mm_slli_epi32(x, 25)); }

// Rows (one per lane) to columns (one per word), four words at a time.
inline void transpose4(V& r0, V& r1, V& r2, V& r3) {
  // After the two unpack stages, r0 holds word 0 of each of the four rows, r1 word 1, and so on.
  const V t0 = _mm_unpacklo_epi32(r0, r1);
  const V t1 = _mm_unpackhi_epi32(r0, r1);
  const V t2 = _mm_unpacklo_epi32(r2, r3);
  const V t3 = _mm_unpackhi_epi32(r2, r3);
  r0 = _mm_unpacklo_epi64(t0, t2);
  r1 = _mm_unpackhi_epi64(t0, t2);
  r2 = _mm_unpacklo_epi64(t1, t3);
  r3 = _mm_unpackhi_epi64(t1, t3);
}

// Each lane's 64-byte block is four 16-byte loads. Group q covers words 4q to 4q + 3, and after
// its transpose m[4q + j] holds word 4q + j of every input.
inline void load_message(const std::uint8_t* input, std::size_t stride, std::size_t offset, V m[16]) {
  for (int q = 0; q < 4; ++q) {
    for (unsigned l = 0; l < kLanes; ++l) m[4 * q + l] = loadu(input + l * stride + offset + 16 * q);
    transpose4(m[4 * q], m[4 * q + 1], m[4 * q + 2], m[4 * q + 3]);
  }
}

// Words 0 to 3 and words 4 to 7 are transposed separately. Each lane's 32 bytes are then written
// as two 16-byte halves, words 0 to 3 first.
inline void store_cvs(const V h[8], std::uint8_t* out) {
  V a[4] = {h[0], h[1], h[2], h[3]};
  V b[4] = {h[4], h[5], h[6], h[7]};
  transpose4(a[0], a[1], a[2], a[3]);
  transpose4(b[0], b[1], b[2], b[3]);
  for (unsigned l = 0; l < kLanes; ++l) {
    _mm_storeu_si128(reinterpret_cast<V*>(out + 32 * l), a[l]);
    _mm_storeu_si128(reinterpret_cast<V*>(out + 32 * l + 16), b[l]);
  }
}

#include "blake3_lanes.inc"

}  // namespace

void hash_many_sse41(const std::uint8_t* input, std::size_t stride, std::size_t count, std::size_t blocks,
                     const std::uint32_t key[8], std::uint64_t counter, bool increment_counter, std::uint8_t flags,
                     std::uint8_t flags_start, std::uint8_t flags_end, std::uint8_t* out) {
  // Both calls get the same arguments; the portable kernel is the final step of the chain.
  hash_whole_groups(input, stride, count, blocks, key, counter, increment_counter, flags, flags_start, flags_end, out);
  hash_many_portable(input, stride, count, blocks, key, counter, increment_counter, flags, flags_start, flags_end,
                     out);
}

}  // namespace tavra::blake3_detail
