#include <cstring>

#include "tavra/blake3.hpp"
#include "tavra/content_id.hpp"

namespace tavra {

ContentId content_id_of(std::span<const std::uint8_t> data) {
  const Blake3Digest digest = blake3_hash(data);
  ContentId id;
  std::memcpy(id.bytes.data(), digest.data(), id.bytes.size());
  return id;
}

}  // namespace tavra
