#pragma once
// BLAKE3, default 32-byte output. Portable code plus SSE4.1, AVX2 and AVX-512
// paths for compressing many chunks at once, the best chosen once from the CPU.

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>

namespace tavra {

using Blake3Digest = std::array<std::uint8_t, 32>;

// One-shot hash of `data`.
Blake3Digest blake3_hash(std::span<const std::uint8_t> data);

// Streaming hash: update any number of times, then finalize once.
class Blake3Hasher {
 public:
  Blake3Hasher();
  void update(std::span<const std::uint8_t> data);
  Blake3Digest finalize() const;

 private:
  // Chaining-value stack and the current chunk's state (layout private to blake3.cpp).
  struct State;
  alignas(64) std::array<std::uint8_t, 2048> storage_;
};

enum class Blake3Path { portable, sse41, avx2, avx512 };

// Whether this CPU (and this build) can run the path.
bool blake3_path_supported(Blake3Path path);
// The path in use.
Blake3Path blake3_active_path();
// For tests and benchmarks: force a path (must be supported); returns false otherwise.
bool blake3_force_path(Blake3Path path);

}  // namespace tavra
