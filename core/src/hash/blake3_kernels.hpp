#pragma once
// Internal to the hash module: the BLAKE3 compression function and the
// many-inputs kernels that each instruction-set path provides.

#include <array>
#include <cstddef>
#include <cstdint>

namespace tavra::blake3_detail {

inline constexpr std::size_t kBlockLen = 64;
inline constexpr std::size_t kChunkLen = 1024;

inline constexpr std::uint32_t kIv[8] = {0x6A09E667u, 0xBB67AE85u, 0x3C6EF372u, 0xA54FF53Au,
                                         0x510E527Fu, 0x9B05688Cu, 0x1F83D9ABu, 0x5BE0CD19u};

enum Flag : std::uint8_t {
  kChunkStart = 1 << 0,
  kChunkEnd = 1 << 1,
  kParent = 1 << 2,
  kRoot = 1 << 3,
};

inline constexpr std::uint8_t kPermutation[16] = {2, 6, 3, 10, 7, 0, 4, 13, 1, 11, 12, 5, 9, 14, 15, 8};

// Message word order of each of the seven rounds (the permutation applied r times).
struct Schedule {
  std::uint8_t s[7][16];
};
constexpr Schedule make_schedule() {
  Schedule out{};
  for (int i = 0; i < 16; ++i) out.s[0][i] = static_cast<std::uint8_t>(i);
  for (int r = 1; r < 7; ++r)
    for (int i = 0; i < 16; ++i) out.s[r][i] = out.s[r - 1][kPermutation[i]];
  return out;
}
inline constexpr Schedule kSchedule = make_schedule();

inline std::uint32_t load_le32(const std::uint8_t* p) {
  return static_cast<std::uint32_t>(p[0]) | static_cast<std::uint32_t>(p[1]) << 8 |
         static_cast<std::uint32_t>(p[2]) << 16 | static_cast<std::uint32_t>(p[3]) << 24;
}
inline void store_le32(std::uint8_t* p, std::uint32_t w) {
  p[0] = static_cast<std::uint8_t>(w);
  p[1] = static_cast<std::uint8_t>(w >> 8);
  p[2] = static_cast<std::uint8_t>(w >> 16);
  p[3] = static_cast<std::uint8_t>(w >> 24);
}

// Full compression: the 16 output words (the first 8 are the next chaining value).
void compress_portable(const std::uint32_t cv[8], const std::uint8_t block[64], std::uint8_t block_len,
                       std::uint64_t counter, std::uint8_t flags, std::uint32_t out[16]);

// Hashes `count` inputs laid out `stride` bytes apart, each `blocks` whole blocks
// long, all from chaining value `key`. Input i uses counter + i when
// `increment_counter`, else `counter`. Every block gets `flags`, the first also
// `flags_start` and the last `flags_end`. Writes 32 bytes per input to `out`
// (which must not overlap the input).
using HashManyFn = void (*)(const std::uint8_t* input, std::size_t stride, std::size_t count, std::size_t blocks,
                            const std::uint32_t key[8], std::uint64_t counter, bool increment_counter,
                            std::uint8_t flags, std::uint8_t flags_start, std::uint8_t flags_end, std::uint8_t* out);

void hash_many_portable(const std::uint8_t* input, std::size_t stride, std::size_t count, std::size_t blocks,
                        const std::uint32_t key[8], std::uint64_t counter, bool increment_counter,
                        std::uint8_t flags, std::uint8_t flags_start, std::uint8_t flags_end, std::uint8_t* out);
#if defined(__x86_64__) || defined(_M_X64)
#define TAVRA_BLAKE3_X86 1
void hash_many_sse41(const std::uint8_t* input, std::size_t stride, std::size_t count, std::size_t blocks,
                     const std::uint32_t key[8], std::uint64_t counter, bool increment_counter, std::uint8_t flags,
                     std::uint8_t flags_start, std::uint8_t flags_end, std::uint8_t* out);
void hash_many_avx2(const std::uint8_t* input, std::size_t stride, std::size_t count, std::size_t blocks,
                    const std::uint32_t key[8], std::uint64_t counter, bool increment_counter, std::uint8_t flags,
                    std::uint8_t flags_start, std::uint8_t flags_end, std::uint8_t* out);
void hash_many_avx512(const std::uint8_t* input, std::size_t stride, std::size_t count, std::size_t blocks,
                      const std::uint32_t key[8], std::uint64_t counter, bool increment_counter, std::uint8_t flags,
                      std::uint8_t flags_start, std::uint8_t flags_end, std::uint8_t* out);
#endif

// The kernel of the active path.
HashManyFn active_hash_many();

}  // namespace tavra::blake3_detail
