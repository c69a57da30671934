/*
 * A content id is made from the BLAKE3 digest of the bytes, passed through content_id_of_digest.
 */
#include "tavra/base/content_id.hpp"
#include "tavra/blake3.hpp"

namespace tavra {

ContentId content_id_of(std::span<const std::uint8_t> data) { return content_id_of_digest(blake3_hash(data)); }

}  // namespace tavra
