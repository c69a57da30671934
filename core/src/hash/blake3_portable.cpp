// BLAKE3 compression in plain C++: the reference for the SIMD paths and the
// fallback on CPUs without them.

#include "blake3_kernels.hpp"

namespace tavra::blake3_detail {
namespace {

// n must be 1 to 31, since a shift by 32 is undefined; the callers here use only 16, 12, 8 and 7.
inline std::uint32_t rotr(std::uint32_t x, int n) { return (x >> n) | (x << (32 - n)); }

// Mixes four state words with two message words; uint32 arithmetic wraps modulo 2^32.
inline void g(std::uint32_t* v, int a, int b, int c, int d, std::uint32_t mx, std::uint32_t my) {
  v[a] = v[a] + v[b] + mx;
  v[d] = rotr(v[d] ^ v[a], 16);
  v[c] = v[c] + v[d];
  v[b] = rotr(v[b] ^ v[c], 12);
  v[a] = v[a] + v[b] + my;
  v[d] = rotr(v[d] ^ v[a], 8);
  v[c] = v[c] + v[d];
  v[b] = rotr(v[b] ^ v[c], 7);
}

// The first four calls mix the columns of the 4x4 state and the last four its diagonals; `s` picks
// this round's message word order.
inline void round_fn(std::uint32_t* v, const std::uint32_t* m, const std::uint8_t* s) {
  g(v, 0, 4, 8, 12, m[s[0]], m[s[1]]);
  g(v, 1, 5, 9, 13, m[s[2]], m[s[3]]);
  g(v, 2, 6, 10, 14, m[s[4]], m[s[5]]);
  g(v, 3, 7, 11, 15, m[s[6]], m[s[7]]);
  g(v, 0, 5, 10, 15, m[s[8]], m[s[9]]);
  g(v, 1, 6, 11, 12, m[s[10]], m[s[11]]);
  g(v, 2, 7, 8, 13, m[s[12]], m[s[13]]);
  g(v, 3, 4, 9, 14, m[s[14]], m[s[15]]);
}

}  // namespace

void compress_portable(const std::uint32_t cv[8], const std::uint8_t block[64], std::uint8_t block_len,
                       std::uint64_t counter, std::uint8_t flags, std::uint32_t out[16]) {
  std::uint32_t m[16];
  // Message words are read little-endian whatever the host's byte order.
  for (int i = 0; i < 16; ++i) m[i] = load_le32(block + 4 * i);
  // Counter 5 gives v[12] = 5 (low half) and v[13] = 0 (high half).
  std::uint32_t v[16] = {cv[0],  cv[1],  cv[2],  cv[3],
                         cv[4],  cv[5],  cv[6],  cv[7],
                         kIv[0], kIv[1], kIv[2], kIv[3],
                         static_cast<std::uint32_t>(counter), static_cast<std::uint32_t>(counter >> 32),
                         block_len, flags};
  for (int r = 0; r < 7; ++r) round_fn(v, m, kSchedule.s[r]);
  for (int i = 0; i < 8; ++i) {
    // The first eight outputs are the next chaining value; the last eight feed the input chaining
    // value forward.
    out[i] = v[i] ^ v[i + 8];
    out[i + 8] = v[i + 8] ^ cv[i];
  }
}

void hash_many_portable(const std::uint8_t* input, std::size_t stride, std::size_t count, std::size_t blocks,
                        const std::uint32_t key[8], std::uint64_t counter, bool increment_counter,
                        std::uint8_t flags, std::uint8_t flags_start, std::uint8_t flags_end, std::uint8_t* out) {
  for (std::size_t i = 0; i < count; ++i) {
    std::uint32_t cv[8];
    // Every input starts again from `key`; with blocks 0 the key itself is written out.
    for (int w = 0; w < 8; ++w) cv[w] = key[w];
    const std::uint8_t* p = input + i * stride;
    for (std::size_t b = 0; b < blocks; ++b) {
      std::uint8_t f = flags;
      // A single-block input gets both flags_start and flags_end. For a 16-block (1024-byte)
      // input, block 0 gets the start flags and block 15 the end flags.
      if (b == 0) f |= flags_start;
      if (b + 1 == blocks) f |= flags_end;
      std::uint32_t full[16];
      // Every block is a full 64 bytes, and all blocks of one input share one counter.
      compress_portable(cv, p + b * kBlockLen, kBlockLen, counter, f, full);
      for (int w = 0; w < 8; ++w) cv[w] = full[w];
    }
    for (int w = 0; w < 8; ++w) store_le32(out + 32 * i + 4 * w, cv[w]);
    // Counter 10 with count 3 gives inputs 10, 11 and 12.
    if (increment_counter) ++counter;
  }
}

}  // namespace tavra::blake3_detail
