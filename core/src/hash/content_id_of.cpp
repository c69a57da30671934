#include <cstring>

#include "tavra/base/content_id.hpp"
#include "tavra/blake3.hpp"

namespace tavra {

ContentId content_id_of(std::span<const std::uint8_t> data) {
  const Blake3Digest digest = blake3_hash(data);
  ContentId id;
  std::memcpy(id.bytes.data(), digest.data(), id.bytes.size());
  return id;
}

}  // namespace tavra
