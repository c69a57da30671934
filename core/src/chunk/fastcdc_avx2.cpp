// The 32-bit gear hash of eight streams at once with AVX2 (compiled with AVX2), no gathers.
//
// A stretch of kStreams * kStreamBytes bytes is cut into eight neighbouring streams, one per
// 32-bit lane, and every lane steps its own hash one byte at a time (h = 2 h + g). The gear
// entries are looked up with plain scalar loads straight into their lanes (vpinsrd from
// memory), eight bytes of a stream per 64-bit read: a gather costs more than those eight
// loads on the CPUs that have AVX2 and no AVX-512. Each stream but the first starts 32 bytes
// early, since nothing older is left in the low 32 bits of the hash. A candidate in any stream
// can lie after a cut in an earlier one, so the stretch's candidates are collected and
// confirmed in position order at its end.

#include <immintrin.h>

#include <algorithm>
#include <cstring>

#include "fastcdc_lanes.hpp"

namespace tavra::fastcdc_detail {
namespace {

constexpr std::size_t kStreams = 8;
constexpr std::size_t kStreamBytes = 4096;
constexpr std::size_t kStretch = kStreams * kStreamBytes;
// Bytes a stream reads before its start to build its hash.
constexpr std::size_t kWarmup = 32;
// Steps per round: the entries of one 64-bit read of every stream.
constexpr std::size_t kSteps = 8;
// More candidates than this in one stretch (a run the mask matches often) and the stretch is
// searched again one position at a time.
constexpr std::size_t kMaxCandidates = 256;

inline std::uint64_t load64(const std::uint8_t* p) {
  std::uint64_t v;
  std::memcpy(&v, p, sizeof v);
  return v;
}

// One position at a time over [at, end), from the hash `state` before src[at]; the first cut,
// or kNoCut with `state` the hash at `end`.
std::size_t scan_scalar(const VectorScan& scan, std::size_t at, std::size_t end, std::uint32_t& state) {
  std::uint32_t h = state;
  for (std::size_t pos = at; pos < end; ++pos) {
    h = (h << 1) + scan.gear[scan.src[pos]];
    if ((h & scan.mask) == 0 && scan.is_cut(scan.ctx, pos)) return pos;
  }
  state = h;
  return kNoCut;
}

// Eight bytes of every stream, one 64-bit read each, taken apart in registers: a load per
// byte would leave the loads, not the arithmetic, as the limit. next() gives the gear entries
// of the following byte of every stream, stream j in lane j, each loaded straight into its lane.
struct EightBytes {
  std::uint64_t w0, w1, w2, w3, w4, w5, w6, w7;

  // `b` is stream 0's byte; `first` is where stream 0 reads instead.
  EightBytes(const std::uint8_t* b, const std::uint8_t* first)
      : w0(load64(first)),
        w1(load64(b + kStreamBytes)),
        w2(load64(b + 2 * kStreamBytes)),
        w3(load64(b + 3 * kStreamBytes)),
        w4(load64(b + 4 * kStreamBytes)),
        w5(load64(b + 5 * kStreamBytes)),
        w6(load64(b + 6 * kStreamBytes)),
        w7(load64(b + 7 * kStreamBytes)) {}

  __m256i next(const std::uint32_t* g) {
    __m128i lo = _mm_cvtsi32_si128(static_cast<int>(g[w0 & 0xFF]));
    lo = _mm_insert_epi32(lo, static_cast<int>(g[w1 & 0xFF]), 1);
    lo = _mm_insert_epi32(lo, static_cast<int>(g[w2 & 0xFF]), 2);
    lo = _mm_insert_epi32(lo, static_cast<int>(g[w3 & 0xFF]), 3);
    __m128i hi = _mm_cvtsi32_si128(static_cast<int>(g[w4 & 0xFF]));
    hi = _mm_insert_epi32(hi, static_cast<int>(g[w5 & 0xFF]), 1);
    hi = _mm_insert_epi32(hi, static_cast<int>(g[w6 & 0xFF]), 2);
    hi = _mm_insert_epi32(hi, static_cast<int>(g[w7 & 0xFF]), 3);
    w0 >>= 8, w1 >>= 8, w2 >>= 8, w3 >>= 8, w4 >>= 8, w5 >>= 8, w6 >>= 8, w7 >>= 8;
    return _mm256_set_m128i(hi, lo);
  }
};

inline __m256i step(__m256i h, __m256i g) { return _mm256_add_epi32(_mm256_add_epi32(h, h), g); }

// The first cut in one stretch starting at `at`; `state` is the hash before src[at] and becomes
// the hash at the stretch's end.
std::size_t scan_stretch(const VectorScan& scan, std::size_t at, std::uint32_t& state) {
  const std::uint8_t* base = scan.src + at;
  const std::uint32_t start_state = state;
  const __m256i mask = _mm256_set1_epi32(static_cast<int>(scan.mask));
  const __m256i zero = _mm256_setzero_si256();
  std::size_t candidates[kMaxCandidates];
  std::size_t found = 0;

  // The first stream has its hash already; it reads the second one's warm-up bytes, which are
  // inside the stretch, and its lane is set afterwards.
  __m256i h = zero;
  for (std::ptrdiff_t off = -static_cast<std::ptrdiff_t>(kWarmup); off < 0; off += kSteps) {
    EightBytes bytes(base + off, base + kStreamBytes + off);
    for (std::size_t m = 0; m < kSteps; ++m) h = step(h, bytes.next(scan.gear));
  }
  h = _mm256_blend_epi32(h, _mm256_set1_epi32(static_cast<int>(state)), 1);

  for (std::size_t off = 0; off < kStreamBytes; off += kSteps) {
    EightBytes bytes(base + off, base + off);
    __m256i hs[kSteps];
    __m256i hit = zero;
    for (std::size_t m = 0; m < kSteps; ++m) {
      hs[m] = h = step(h, bytes.next(scan.gear));
      hit = _mm256_or_si256(hit, _mm256_cmpeq_epi32(_mm256_and_si256(h, mask), zero));
    }
    if (__builtin_expect(!_mm256_testz_si256(hit, hit), 0)) {
      for (std::size_t m = 0; m < kSteps; ++m) {
        const __m256i z = _mm256_cmpeq_epi32(_mm256_and_si256(hs[m], mask), zero);
        for (unsigned bits = static_cast<unsigned>(_mm256_movemask_ps(_mm256_castsi256_ps(z))); bits != 0;
             bits &= bits - 1) {
          if (found == kMaxCandidates) {
            state = start_state;
            return scan_scalar(scan, at, at + kStretch, state);
          }
          const std::size_t j = static_cast<unsigned>(__builtin_ctz(bits));
          candidates[found++] = at + j * kStreamBytes + off + m;
        }
      }
    }
  }
  alignas(32) std::uint32_t last[kStreams];
  _mm256_store_si256(reinterpret_cast<__m256i*>(last), h);
  state = last[kStreams - 1];

  std::sort(candidates, candidates + found);
  for (std::size_t c = 0; c < found; ++c) {
    if (scan.is_cut(scan.ctx, candidates[c])) return candidates[c];
  }
  return kNoCut;
}

}  // namespace

std::size_t vector_scan_avx2(const VectorScan& scan) {
  std::size_t i = scan.begin;
  std::uint32_t state = scan.state;
  for (; scan.end - i >= kStretch; i += kStretch) {
    if (const std::size_t hit = scan_stretch(scan, i, state); hit != kNoCut) return hit;
  }
  return scan_scalar(scan, i, scan.end, state);
}

}  // namespace tavra::fastcdc_detail
