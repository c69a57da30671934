// The FastCDC 2020 cut: a gear rolling hash tested against a strict mask before the average
// size and a loose one after it (normalized chunking), two bytes per step.

#include "tavra/fastcdc.hpp"

#include <algorithm>
#include <cmath>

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

std::size_t fastcdc_cut(const FastCdcParams& params, std::span<const std::uint8_t> data) {
  std::size_t n = data.size();
  if (n <= params.min) return n;
  std::size_t center = params.avg;
  if (n > params.max) {
    n = params.max;
  } else if (n < center) {
    center = n;
  }

  const std::uint8_t* src = data.data();
  const std::uint64_t* gear = params.table->gear.data();
  const std::uint64_t* gear_ls = params.table->gear_ls.data();
  std::uint64_t h = 0;

  // Both loops take whole byte pairs: with (h << 2) + gear_ls[b0] the first byte is tested
  // against the mask shifted by one, then adding gear[b1] gives the plain one-byte hash again.
  // A cut "at i" means byte i starts the next chunk.
  std::size_t i = params.min & ~std::size_t{1};
  const std::size_t center_end = center & ~std::size_t{1};
  const std::uint64_t mask_s = params.mask_s;
  const std::uint64_t mask_s_ls = params.mask_s_ls;
  for (; i < center_end; i += 2) {
    h = (h << 2) + gear_ls[src[i]];
    if ((h & mask_s_ls) == 0) return i;
    h += gear[src[i + 1]];
    if ((h & mask_s) == 0) return i + 1;
  }
  const std::size_t end = n & ~std::size_t{1};
  const std::uint64_t mask_l = params.mask_l;
  const std::uint64_t mask_l_ls = params.mask_l_ls;
  for (; i < end; i += 2) {
    h = (h << 2) + gear_ls[src[i]];
    if ((h & mask_l_ls) == 0) return i;
    h += gear[src[i + 1]];
    if ((h & mask_l) == 0) return i + 1;
  }
  return n;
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
