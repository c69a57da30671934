#pragma once
// SplitMix64 bytes: the generated input of the chunker and hash reference data, and a cheap
// deterministic filler for tests and benchmarks. Each step's output goes out as 8 little-endian
// bytes.

#include <cstddef>
#include <cstdint>
#include <vector>

namespace tavra::testing {

inline std::vector<std::uint8_t> splitmix64_bytes(std::uint64_t seed, std::size_t size) {
  std::vector<std::uint8_t> out(size + 8);
  std::uint64_t x = seed;
  for (std::size_t i = 0; i < size; i += 8) {
    x += 0x9E3779B97F4A7C15ULL;
    std::uint64_t z = x;
    z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ULL;
    z = (z ^ (z >> 27)) * 0x94D049BB133111EBULL;
    z ^= z >> 31;
    for (std::size_t k = 0; k < 8; ++k) out[i + k] = static_cast<std::uint8_t>(z >> (8 * k));
  }
  out.resize(size);
  return out;
}

}  // namespace tavra::testing
