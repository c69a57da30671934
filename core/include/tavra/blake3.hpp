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
  using Words = std::array<std::uint32_t, 8>;
  void merge_stack(std::uint64_t chunk_index);
  void push_cv(const Words& cv, std::uint64_t chunk_index);
  void chunk_update(const std::uint8_t* data, std::size_t len);

  // The chunk being filled: its chaining value, the block not yet compressed
  // (held back until more input shows it is not the chunk's last), and counts.
  Words chunk_cv_{};
  alignas(16) std::array<std::uint8_t, 64> block_{};
  std::uint64_t chunk_counter_ = 0;
  std::uint8_t block_len_ = 0;
  std::uint8_t blocks_compressed_ = 0;
  // Chaining values of complete subtrees, merged lazily (a value is only
  // folded into its parent once more input proves it is not the root's child).
  std::uint8_t cv_stack_len_ = 0;
  std::array<Words, 55> cv_stack_{};
};

enum class Blake3Path { portable, sse41, avx2, avx512 };

// Whether this CPU (and this build) can run the path.
bool blake3_path_supported(Blake3Path path);
// The path in use.
Blake3Path blake3_active_path();
// For tests and benchmarks: force a path (must be supported); returns false
// otherwise. Every path gives the same digests; the switch is process-wide.
bool blake3_force_path(Blake3Path path);

}  // namespace tavra
