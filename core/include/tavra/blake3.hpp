#pragma once
// BLAKE3, default 32-byte output, computed by the reference C implementation
// (its SSE2, SSE4.1, AVX2 and AVX-512 paths chosen at run time from the CPU).

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>

namespace tavra {

using Blake3Digest = std::array<std::uint8_t, 32>;

// One-shot hash of `data`.
Blake3Digest blake3_hash(std::span<const std::uint8_t> data);

// Streaming hash: update any number of times, in pieces of any size; the
// digest equals blake3_hash of all the bytes joined. finalize leaves the state
// as it was, so hashing may go on after it.
// One hasher belongs to one thread at a time; distinct hashers may run in parallel.
class Blake3Hasher {
 public:
  Blake3Hasher();
  void update(std::span<const std::uint8_t> data);
  Blake3Digest finalize() const;

 private:
  // The reference implementation's hasher, held by value (its size is checked
  // where it is defined) so that this header needs none of its declarations.
  alignas(8) std::array<std::byte, 1912> state_;
};

}  // namespace tavra
