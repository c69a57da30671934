/*
 * Makes stream bytes block by block: each 64 KiB block comes from its own Xoshiro seeded with
 * mix(stream, index), so a block depends on nothing before it and any byte range can be built
 * alone. fill_segment walks a range block by block, filling whole aligned blocks straight into the
 * output and cutting partial ones out of scratch.
 */
#include "content.hpp"

#include <algorithm>
#include <cstring>

#include "rng.hpp"

namespace tavra::workload {

namespace {

void fill_random(Xoshiro& rng, std::span<std::uint8_t> out) {
  // One generator draw gives 8 bytes, so the span is filled in 8-byte steps.
  for (std::size_t i = 0; i < out.size(); i += 8) {
    const std::uint64_t v = rng.next();
    std::memcpy(out.data() + i, &v, 8);
  }
}

// Sixteen symbols picked by four random bits each: text-like, about half compressible.
void fill_text(Xoshiro& rng, std::span<std::uint8_t> out) {
  static constexpr char kSymbols[17] = "etaoin shrdlu\ncm";
  for (std::size_t i = 0; i < out.size(); i += 16) {
    std::uint64_t v = rng.next();
    for (std::size_t j = 0; j < 16; ++j, v >>= 4) out[i + j] = static_cast<std::uint8_t>(kSymbols[v & 15]);
  }
}

}  // namespace

void fill_block(std::uint64_t stream, std::uint64_t index, ContentKind kind, std::span<std::uint8_t> out) {
  Xoshiro rng(mix(stream, index));
  switch (kind) {
    case ContentKind::random: fill_random(rng, out); return;
    case ContentKind::text: fill_text(rng, out); return;
    case ContentKind::mixed: {
      // The choice is the block's first draw, so the same block always takes the same branch: 65%
      // random, 23% text, 12% padded.
      const std::uint64_t pick = rng.next() % 100;
      if (pick < 65) {
        fill_random(rng, out);
      } else if (pick < 88) {
        fill_text(rng, out);
      } else {
        // Padding, as packed assets have: zeros behind a short header.
        fill_random(rng, out.first(64));
        std::memset(out.data() + 64, 0, out.size() - 64);
      }
      return;
    }
  }
}

void fill_segment(const Segment& seg, ContentKind kind, std::span<std::uint8_t> out, std::span<std::uint8_t> scratch) {
  std::uint64_t pos = seg.offset;
  std::size_t written = 0;
  while (written < seg.len) {
    const std::uint64_t index = pos / kBlock;
    const std::size_t within = static_cast<std::size_t>(pos % kBlock);
    // Example: offset 65,000 and len 1,000 give block 0 at within 65,000 with n 536, copied from
    // scratch, then block 1 at within 0 with n 464, also from scratch since it is not a whole
    // block.
    const std::size_t n = static_cast<std::size_t>(std::min<std::uint64_t>(kBlock - within, seg.len - written));
    if (within == 0 && n == kBlock) {
      fill_block(seg.stream, index, kind, out.subspan(written, kBlock));
    } else {
      fill_block(seg.stream, index, kind, scratch);
      std::memcpy(out.data() + written, scratch.data() + within, n);
    }
    written += n;
    pos += n;
  }
}

}  // namespace tavra::workload
