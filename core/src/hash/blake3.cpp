// BLAKE3 over the reference C implementation.

#include "tavra/blake3.hpp"

#include <blake3.h>

#include <new>
#include <type_traits>

namespace tavra {

namespace {

static_assert(sizeof(blake3_hasher) == 1912 && alignof(blake3_hasher) <= 8,
              "Blake3Hasher's storage must match the library's blake3_hasher");
static_assert(std::is_trivially_copyable_v<blake3_hasher>);

// The library detects the CPU on first use into a plain global; doing that
// once under a thread-safe static keeps concurrent first uses from racing on it.
void detect_cpu_once() {
  static const bool detected = [] {
    blake3_hasher h;
    blake3_hasher_init(&h);
    const std::uint8_t block[BLAKE3_CHUNK_LEN * 2] = {};
    blake3_hasher_update(&h, block, sizeof block);
    return true;
  }();
  (void)detected;
}

blake3_hasher* as_hasher(std::byte* p) { return std::launder(reinterpret_cast<blake3_hasher*>(p)); }
const blake3_hasher* as_hasher(const std::byte* p) { return std::launder(reinterpret_cast<const blake3_hasher*>(p)); }

}  // namespace

Blake3Hasher::Blake3Hasher() {
  detect_cpu_once();
  blake3_hasher_init(::new (state_.data()) blake3_hasher);
}

void Blake3Hasher::update(std::span<const std::uint8_t> data) {
  blake3_hasher_update(as_hasher(state_.data()), data.data(), data.size());
}

Blake3Digest Blake3Hasher::finalize() const {
  Blake3Digest d;
  blake3_hasher_finalize(as_hasher(state_.data()), d.data(), d.size());
  return d;
}

Blake3Digest blake3_hash(std::span<const std::uint8_t> data) {
  Blake3Hasher h;
  h.update(data);
  return h.finalize();
}

}  // namespace tavra
