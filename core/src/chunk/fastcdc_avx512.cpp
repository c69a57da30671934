// The 32-bit gear hash of 64 positions per block with AVX-512 (compiled with AVX512F/BW/VBMI).
//
// The gear entries are looked up in registers, one byte plane at a time (two 128-byte table
// lookups per plane), and laid out as the 32 even and 32 odd positions of the block. A pair
// of bytes folds into one term, q = 2 g(even) + g(odd), and the hashes after the odd bytes
// are a weighted prefix sum of those terms (h = 4 h' + q) over sixteen lanes, carried from
// half-block to half-block; the hash after an even byte is the next odd one less that odd
// byte's entry, halved, so it is tested against the mask shifted left by one.
//
// Long ranges go another way, which needs far fewer operations per byte: a stretch of
// kStreams * kStreamBytes bytes is cut into sixteen streams, one per lane, so every lane
// steps its own hash one byte at a time (h = 2 h + g) with no sums across lanes. Each stream
// but the first starts 32 bytes early, since nothing older is left in the low 32 bits of the
// hash. A candidate in any stream can lie after a cut in an earlier one, so candidates are
// gathered for the whole stretch and confirmed in position order at its end.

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

constexpr std::size_t kStreams = 16;
constexpr std::size_t kStreamBytes = 1024;
constexpr std::size_t kStretch = kStreams * kStreamBytes;
// Bytes a stream reads before its start to build its hash.
constexpr std::size_t kWarmup = 32;
constexpr std::size_t kGroups = kStreamBytes / 16;

// The gear tables as byte planes, two 128-entry halves each.
struct Planes {
  __m512i table[4][4];

  __m512i plane(unsigned k, __m512i bytes, __mmask64 upper) const {
    const __m512i lo = _mm512_permutex2var_epi8(table[k][0], bytes, table[k][1]);
    const __m512i hi = _mm512_permutex2var_epi8(table[k][2], bytes, table[k][3]);
    return _mm512_mask_blend_epi8(upper, lo, hi);
  }
};

// The first cut in one stretch starting at `at`; `state` is the hash before src[at] and becomes
// the hash at the stretch's end.
std::size_t scan_stretch(const VectorScan& scan, const Planes& t, std::size_t at, std::uint32_t& state) {
  const __m512i mask = _mm512_set1_epi32(static_cast<int>(scan.mask));
  // Bit g of streams[j]: stream j has a candidate in group g; bit s of cand[j][g], valid only
  // then: byte 16 g + s of stream j is one.
  std::uint64_t streams[kStreams] = {};
  std::uint16_t cand[kStreams][kGroups];
  bool any = false;
  __m512i h = _mm512_setzero_si512();
  const std::uint8_t* base = scan.src + at;

  // Sixteen bytes of every stream from offset `off`, four vectors x[c] whose lane l holds bytes
  // 4 c .. 4 c + 3 of streams 4 l .. 4 l + 3, byte 4 m + a being byte 4 c + m of stream 4 l + a.
  auto load = [&](std::ptrdiff_t off, __m512i* x) {
    __m512i w[4];
    for (unsigned a = 0; a < 4; ++a) {
      // Lane l holds stream 4 l + a; the first stream reads the second one's bytes while warming up.
      auto src = [&](unsigned j) {
        const std::ptrdiff_t o = (j == 0 && off < 0) ? static_cast<std::ptrdiff_t>(kStreamBytes) + off
                                                     : static_cast<std::ptrdiff_t>(j * kStreamBytes) + off;
        return _mm_loadu_si128(reinterpret_cast<const __m128i*>(base + o));
      };
      w[a] = _mm512_zextsi128_si512(src(a));
      w[a] = _mm512_inserti32x4(w[a], src(4 + a), 1);
      w[a] = _mm512_inserti32x4(w[a], src(8 + a), 2);
      w[a] = _mm512_inserti32x4(w[a], src(12 + a), 3);
    }
    const __m512i lo01 = _mm512_unpacklo_epi8(w[0], w[1]), hi01 = _mm512_unpackhi_epi8(w[0], w[1]);
    const __m512i lo23 = _mm512_unpacklo_epi8(w[2], w[3]), hi23 = _mm512_unpackhi_epi8(w[2], w[3]);
    x[0] = _mm512_unpacklo_epi16(lo01, lo23);
    x[1] = _mm512_unpackhi_epi16(lo01, lo23);
    x[2] = _mm512_unpacklo_epi16(hi01, hi23);
    x[3] = _mm512_unpackhi_epi16(hi01, hi23);
  };
  // The gear entries of one such vector: g[m] lane j is the entry of byte 4 c + m of stream j.
  auto entries = [&](__m512i x, __m512i* g) {
    const __mmask64 upper = _mm512_movepi8_mask(x);
    const __m512i p0 = t.plane(0, x, upper), p1 = t.plane(1, x, upper);
    const __m512i p2 = t.plane(2, x, upper), p3 = t.plane(3, x, upper);
    const __m512i a_lo = _mm512_unpacklo_epi8(p0, p1), a_hi = _mm512_unpackhi_epi8(p0, p1);
    const __m512i c_lo = _mm512_unpacklo_epi8(p2, p3), c_hi = _mm512_unpackhi_epi8(p2, p3);
    g[0] = _mm512_unpacklo_epi16(a_lo, c_lo);
    g[1] = _mm512_unpackhi_epi16(a_lo, c_lo);
    g[2] = _mm512_unpacklo_epi16(a_hi, c_hi);
    g[3] = _mm512_unpackhi_epi16(a_hi, c_hi);
  };

  __m512i x[4], g[4];
  for (std::ptrdiff_t off = -static_cast<std::ptrdiff_t>(kWarmup); off < 0; off += 16) {
    load(off, x);
    for (unsigned c = 0; c < 4; ++c) {
      entries(x[c], g);
      for (unsigned m = 0; m < 4; ++m) h = _mm512_add_epi32(_mm512_add_epi32(h, h), g[m]);
    }
  }
  h = _mm512_mask_set1_epi32(h, 1, static_cast<int>(state));

  for (std::size_t grp = 0; grp < kGroups; ++grp) {
    // Sixteen streams are more than the hardware prefetcher follows well.
    if (grp % 4 == 0) {
      for (unsigned j = 0; j < kStreams; ++j) {
        _mm_prefetch(reinterpret_cast<const char*>(base + j * kStreamBytes + 16 * grp + 256), _MM_HINT_T0);
      }
    }
    load(static_cast<std::ptrdiff_t>(16 * grp), x);
    for (unsigned c = 0; c < 4; ++c) {
      entries(x[c], g);
      __m512i hs[4];
      for (unsigned m = 0; m < 4; ++m) hs[m] = h = _mm512_add_epi32(_mm512_add_epi32(h, h), g[m]);
      // Lanes with no candidate in these four steps.
      const __mmask16 clear = _kand_mask16(_mm512_mask_test_epi32_mask(_mm512_test_epi32_mask(hs[0], mask), hs[1], mask),
                                           _mm512_mask_test_epi32_mask(_mm512_test_epi32_mask(hs[2], mask), hs[3], mask));
      if (__builtin_expect(clear != 0xFFFF, 0)) {
        any = true;
        for (unsigned m = 0; m < 4; ++m) {
          const __mmask16 k = _mm512_testn_epi32_mask(hs[m], mask);
          for (unsigned bits = k; bits != 0; bits &= bits - 1) {
            const unsigned j = static_cast<unsigned>(__builtin_ctz(bits));
            if ((streams[j] >> grp & 1) == 0) {
              streams[j] |= std::uint64_t{1} << grp;
              cand[j][grp] = 0;
            }
            cand[j][grp] |= static_cast<std::uint16_t>(1u << (4 * c + m));
          }
        }
      }
    }
  }
  alignas(64) std::uint32_t last[16];
  _mm512_store_si512(last, h);
  state = last[15];

  for (unsigned j = 0; any && j < kStreams; ++j) {
    for (std::uint64_t left = streams[j]; left != 0; left &= left - 1) {
      const std::size_t grp = static_cast<std::size_t>(__builtin_ctzll(left));
      for (unsigned bits = cand[j][grp]; bits != 0; bits &= bits - 1) {
        const std::size_t pos = at + j * kStreamBytes + 16 * grp + static_cast<unsigned>(__builtin_ctz(bits));
        if (scan.is_cut(scan.ctx, pos)) return pos;
      }
    }
  }
  return kNoCut;
}

}  // namespace

std::size_t vector_scan_avx512(const VectorScan& scan) {
  alignas(64) std::uint8_t planes[4][256];
  for (unsigned b = 0; b < 256; ++b) {
    for (unsigned k = 0; k < 4; ++k) planes[k][b] = static_cast<std::uint8_t>(scan.gear[b] >> (8 * k));
  }
  Planes t;
  for (unsigned k = 0; k < 4; ++k) {
    for (unsigned q = 0; q < 4; ++q) t.table[k][q] = _mm512_load_si512(planes[k] + 64 * q);
  }
  std::size_t i = scan.begin;
  std::uint32_t state = scan.state;
  for (; scan.end - i >= kStretch; i += kStretch) {
    if (const std::size_t hit = scan_stretch(scan, t, i, state); hit != kNoCut) return hit;
  }

  const __m512i order = block_order();
  const __m512i zero = _mm512_setzero_si512();
  const __m512i mask = _mm512_set1_epi32(static_cast<int>(scan.mask));
  const __m512i mask_ls = _mm512_set1_epi32(static_cast<int>(scan.mask << 1));
  const __m512i carry_shift = _mm512_setr_epi32(2, 4, 6, 8, 10, 12, 14, 16, 18, 20, 22, 24, 26, 28, 30, 32);
  const __m512i last = _mm512_set1_epi32(15);
  __m512i carry = _mm512_set1_epi32(static_cast<int>(state));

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

  for (; i < scan.end; i += kVectorBlock) {
    const __m512i bytes = _mm512_permutexvar_epi8(order, _mm512_loadu_si512(scan.src + i));
    const __mmask64 upper = _mm512_movepi8_mask(bytes);
    auto plane = [&](unsigned k) { return t.plane(k, bytes, upper); };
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
