// The FastCDC 2020 cut: a gear rolling hash tested against a strict mask before the average
// size and a loose one after it (normalized chunking), two bytes per step.

#include "fastcdc.hpp"

#include <algorithm>
#include <array>
#include <cmath>

#include "fastcdc_lanes.hpp"

namespace tavra {
namespace {

constexpr unsigned kFirstMaskBits = 5;
constexpr unsigned kLastMaskBits = 25;

// Masks for 5..25 bits set; the bits sit in the upper part of the hash, where the gear hash
// has mixed in the most bytes.
constexpr std::array<std::uint64_t, kLastMaskBits - kFirstMaskBits + 1> kMasks = {
    0x0000000001804110,  // 5
    0x0000000001803110,  // 6
    0x0000000018035100,  // 7
    0x0000001800035300,  // 8
    0x0000019000353000,  // 9
    0x0000590003530000,  // 10
    0x0000d90003530000,  // 11
    0x0000d90103530000,  // 12
    0x0000d90303530000,  // 13
    0x0000d90313530000,  // 14
    0x0000d90f03530000,  // 15
    0x0000d90303537000,  // 16
    0x0000d90703537000,  // 17
    0x0000d90707537000,  // 18
    0x0000d91707537000,  // 19
    0x0000d91747537000,  // 20
    0x0000d91767537000,  // 21
    0x0000d93767537000,  // 22
    0x0000d93777537000,  // 23
    0x0000d93777577000,  // 24
    0x0000db3777577000,  // 25
};

}  // namespace

std::uint64_t fastcdc_mask(unsigned bits) {
  return kMasks[std::clamp(bits, kFirstMaskBits, kLastMaskBits) - kFirstMaskBits];
}

unsigned fastcdc_bits(std::uint32_t avg) {
  return static_cast<unsigned>(std::lround(std::log2(static_cast<double>(avg))));
}

FastCdcParams fastcdc_params(std::uint32_t min, std::uint32_t avg, std::uint32_t max, unsigned level,
                             const GearTable& table) {
  const unsigned bits = fastcdc_bits(avg);
  FastCdcParams p;
  p.min = min;
  p.avg = avg;
  p.max = max;
  p.mask_s = fastcdc_mask(bits + level);
  p.mask_l = fastcdc_mask(bits > level ? bits - level : 0);
  p.mask_s_ls = p.mask_s << 1;
  p.mask_l_ls = p.mask_l << 1;
  p.table = &table;
  return p;
}

namespace {

// Byte pairs per lane and block in the interleaved search. Each lane of a block but the first
// re-derives its hash from the 64 bytes before it, so longer lanes waste less on that, and
// shorter ones cost less to scan again after a match.
constexpr std::size_t kLanes = 3;
constexpr std::size_t kLaneBytes = 4096;
constexpr std::size_t kBlockBytes = kLanes * kLaneBytes;
// The gear hash shifts one bit per byte, so after 64 bytes nothing older is left in it.
constexpr std::size_t kHashWindow = 64;

struct Gear {
  const std::uint64_t* gear;
  const std::uint64_t* gear_ls;
};

// Two bytes per step: (h << 2) + gear_ls[b0] is the hash after b0, shifted left by one, so
// testing it against mask << 1 tests the one-byte hash; adding gear[b1] gives the hash after b1.
inline std::uint64_t pair_step(const Gear& g, std::uint64_t h, const std::uint8_t* p) {
  return (h << 2) + g.gear_ls[p[0]];
}

// The first cut in [i, end) (both even) with one mask, one pair at a time; `end` when none,
// and `h` is then the hash at `end`.
std::size_t search_plain(const Gear& g, const std::uint8_t* src, std::size_t i, std::size_t end, std::uint64_t& h,
                         std::uint64_t mask, std::uint64_t mask_ls) {
  std::uint64_t x = h;
  for (; i < end; i += 2) {
    x = pair_step(g, x, src + i);
    if ((x & mask_ls) == 0) return i;
    x += g.gear[src[i + 1]];
    if ((x & mask) == 0) return i + 1;
  }
  h = x;
  return end;
}

// The hash at `at` from the 64 bytes before it alone (at >= 64, even).
inline std::uint64_t hash_from_window(const Gear& g, const std::uint8_t* src, std::size_t at) {
  std::uint64_t x = 0;
  for (std::size_t i = at - kHashWindow; i < at; i += 2) x = pair_step(g, x, src + i) + g.gear[src[i + 1]];
  return x;
}

// Same result as search_plain. Whole blocks are scanned as kLanes interleaved lanes, so that
// several independent hash chains keep the core busy; a block in which any lane matches is
// scanned again plainly from its start to find the first cut. Lane k > 0 starts at least 64
// bytes after `i`, where its hash depends on the block's bytes alone.
std::size_t search(const Gear& g, const std::uint8_t* src, std::size_t i, std::size_t end, std::uint64_t& h,
                   std::uint64_t mask, std::uint64_t mask_ls) {
  const std::uint64_t* __restrict gear = g.gear;
  const std::uint64_t* __restrict gear_ls = g.gear_ls;
  while (end - i >= kBlockBytes) {
    const std::uint8_t* p[kLanes];
    std::uint64_t x[kLanes];
    for (std::size_t k = 0; k < kLanes; ++k) {
      p[k] = src + i + k * kLaneBytes;
      x[k] = k == 0 ? h : hash_from_window(g, src, i + k * kLaneBytes);
    }
    std::size_t j = 0;
    for (; j < kLaneBytes; j += 2) {
      bool hit = false;
      for (std::size_t k = 0; k < kLanes; ++k) x[k] = (x[k] << 2) + gear_ls[p[k][j]];
      for (std::size_t k = 0; k < kLanes; ++k) hit |= (x[k] & mask_ls) == 0;
      if (hit) break;
      for (std::size_t k = 0; k < kLanes; ++k) x[k] += gear[p[k][j + 1]];
      for (std::size_t k = 0; k < kLanes; ++k) hit |= (x[k] & mask) == 0;
      if (hit) break;
    }
    if (j < kLaneBytes) return search_plain(g, src, i, end, h, mask, mask_ls);
    h = x[kLanes - 1];
    i += kBlockBytes;
  }
  return search_plain(g, src, i, end, h, mask, mask_ls);
}

using fastcdc_detail::kVectorBlock;

fastcdc_detail::VectorScanFn vector_kernel() {
#if defined(TAVRA_FASTCDC_SIMD)
  switch (fastcdc_active_path()) {
    case FastCdcPath::avx512:
      return fastcdc_detail::vector_scan_avx512;
    case FastCdcPath::avx2:
      return fastcdc_detail::vector_scan_avx2;
    case FastCdcPath::portable:
      break;
  }
#endif
  return nullptr;
}

// The exact 64-bit hash at any position of one search, from where the search started.
struct ExactHash {
  const Gear* g;
  const std::uint8_t* src;
  std::size_t start;
  std::uint64_t h0;  // the hash before src[start]
  std::uint64_t mask;

  // The hash before src[pos]: after 64 bytes nothing of h0 is left in it.
  std::uint64_t before(std::size_t pos) const {
    if (pos - start >= kHashWindow) return hash_from_window(*g, src, pos);
    std::uint64_t x = h0;
    for (std::size_t t = start; t < pos; ++t) x = (x << 1) + g->gear[src[t]];
    return x;
  }
  static bool is_cut(const void* self, std::size_t pos) {
    const auto& e = *static_cast<const ExactHash*>(self);
    return (((e.before(pos) << 1) + e.g->gear[e.src[pos]]) & e.mask) == 0;
  }
};

// Same result as search: whole blocks go to the vector kernel, the rest to the scalar search.
std::size_t search_vector(fastcdc_detail::VectorScanFn kernel, const std::uint32_t* gear32, const Gear& g,
                          const std::uint8_t* src, std::size_t i, std::size_t end, std::uint64_t& h,
                          std::uint64_t mask, std::uint64_t mask_ls) {
  const ExactHash exact{&g, src, i, h, mask};
  const std::size_t blocks_end = i + (end - i) / kVectorBlock * kVectorBlock;
  if (blocks_end > i) {
    fastcdc_detail::VectorScan scan;
    scan.src = src;
    scan.begin = i;
    scan.end = blocks_end;
    scan.state = static_cast<std::uint32_t>(h);
    scan.mask = static_cast<std::uint32_t>(mask);
    scan.gear = gear32;
    scan.is_cut = &ExactHash::is_cut;
    scan.ctx = &exact;
    const std::size_t hit = kernel(scan);
    if (hit != fastcdc_detail::kNoCut) return hit;
    i = blocks_end;
  }
  std::uint64_t x = exact.before(i);
  const std::size_t cut = search(g, src, i, end, x, mask, mask_ls);
  h = x;
  return cut;
}

}  // namespace

std::size_t fastcdc_search(const FastCdcParams& params, std::span<const std::uint8_t> chunk, std::size_t from,
                           std::size_t to, std::uint64_t& hash) {
  const Gear g{params.table->gear.data(), params.table->gear_ls.data()};
  const std::uint8_t* src = chunk.data();
  // Before the average size the strict mask, from it on the loose one.
  const std::size_t center = std::min(params.avg & ~std::size_t{1}, to);
  const fastcdc_detail::VectorScanFn kernel = vector_kernel();
  std::array<std::uint32_t, 256> gear32;
  if (kernel != nullptr) {
    for (std::size_t b = 0; b < gear32.size(); ++b) gear32[b] = static_cast<std::uint32_t>(g.gear[b]);
  }
  auto run = [&](std::size_t a, std::size_t b, std::uint64_t mask, std::uint64_t mask_ls) {
    return kernel != nullptr ? search_vector(kernel, gear32.data(), g, src, a, b, hash, mask, mask_ls)
                             : search(g, src, a, b, hash, mask, mask_ls);
  };
  if (from < center) {
    const std::size_t cut = run(from, center, params.mask_s, params.mask_s_ls);
    if (cut < center) return cut;
    from = center;
  }
  if (from < to) return run(from, to, params.mask_l, params.mask_l_ls);
  return to;
}

std::size_t fastcdc_cut(const FastCdcParams& params, std::span<const std::uint8_t> data) {
  std::size_t n = data.size();
  if (n <= params.min) return n;
  if (n > params.max) n = params.max;
  // A cut "at i" means byte i starts the next chunk; without one the chunk is n bytes (with an
  // odd n the last byte is never tested).
  std::uint64_t h = 0;
  const std::size_t end = n & ~std::size_t{1};
  const std::size_t cut = fastcdc_search(params, data, params.min & ~std::size_t{1}, end, h);
  return cut < end ? cut : n;
}

std::vector<std::size_t> fastcdc_lengths(const FastCdcParams& params, std::span<const std::uint8_t> data) {
  std::vector<std::size_t> lengths;
  while (!data.empty()) {
    const std::size_t len = fastcdc_cut(params, data);
    lengths.push_back(len);
    data = data.subspan(len);
  }
  return lengths;
}

}  // namespace tavra
