/*
 * Converts between ContentId values, 32-byte digests and 32-character hex text. id_to_hex writes
 * lowercase, and id_from_hex accepts either case, so the two round-trip.
 */
#include "tavra/base/content_id.hpp"

#include <algorithm>

#include "tavra/base/hex.hpp"
#include "tavra/base/utf8.hpp"

namespace tavra {

ContentId content_id_of_digest(const std::array<std::uint8_t, 32>& digest) {
  ContentId id;
  // Keeps only the digest's first id.bytes.size() bytes, in order.
  std::copy_n(digest.begin(), id.bytes.size(), id.bytes.begin());
  return id;
}

std::string id_to_hex(const ContentId& id) { return to_hex(id.bytes); }

tl::expected<ContentId, std::string> id_from_hex(std::string_view text) {
  // The length is checked first, so every pair indexed below exists.
  if (text.size() != 32) return tl::unexpected("expected 32 hex chars, got " + std::to_string(text.size()));
  ContentId id;
  for (std::size_t i = 0; i < 16; ++i) {
    // A pair that is not text on its own cannot be quoted in the error.
    if (!is_valid_utf8(text.substr(2 * i, 2))) return tl::unexpected(std::string("not hex"));
    const int hi = hex_value(text[2 * i]);
    const int lo = hex_value(text[2 * i + 1]);
    if (hi < 0 || lo < 0) return tl::unexpected("not hex: " + std::string(text.substr(2 * i, 2)));
    // Each pair gives one byte, high digit first: "ab" gives 10 << 4 | 11 = 171.
    id.bytes[i] = static_cast<std::uint8_t>(hi << 4 | lo);
  }
  return id;
}

}  // namespace tavra
