/*
 * Makes content ids from a BLAKE3 hash and converts them to and from 32 lowercase hex digits.
 * id_to_hex and id_from_hex handle 16 bytes, two digits per byte, high nibble first.
 */
#include "tavra/content_id.hpp"

#include "tavra/blake3.hpp"

namespace tavra {

ContentId content_id_of(std::span<const std::uint8_t> data) {
  const Blake3Digest digest = blake3_hash(data);
  ContentId id;
  // The id keeps only the first id.bytes.size() bytes of the digest.
  std::memcpy(id.bytes.data(), digest.data(), id.bytes.size());
  return id;
}

std::string id_to_hex(const ContentId& id) {
  static constexpr char kDigits[] = "0123456789abcdef";
  std::string out(32, '0');
  for (std::size_t i = 0; i < 16; ++i) {
    out[2 * i] = kDigits[id.bytes[i] >> 4];
    out[2 * i + 1] = kDigits[id.bytes[i] & 0xf];
  }
  return out;
}

namespace {

int hex_value(unsigned char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// Whether the two bytes form valid UTF-8 text on their own: two ASCII bytes, or one
// two-byte sequence.
bool pair_is_utf8(unsigned char a, unsigned char b) {
  if (a < 0x80) return b < 0x80;
  return a >= 0xc2 && a <= 0xdf && b >= 0x80 && b <= 0xbf;
}

}  // namespace

tl::expected<ContentId, std::string> id_from_hex(std::string_view text) {
  if (text.size() != 32) return tl::unexpected("expected 32 hex chars, got " + std::to_string(text.size()));
  ContentId id;
  for (std::size_t i = 0; i < 16; ++i) {
    const auto a = static_cast<unsigned char>(text[2 * i]);
    const auto b = static_cast<unsigned char>(text[2 * i + 1]);
    // Checked first so that only pairs forming valid text are quoted in the longer message; other
    // pairs get the bare "not hex".
    if (!pair_is_utf8(a, b)) return tl::unexpected(std::string("not hex"));
    const int hi = hex_value(a);
    const int lo = hex_value(b);
    if (hi < 0 || lo < 0) return tl::unexpected("not hex: " + std::string(text.substr(2 * i, 2)));
    // Upper- and lowercase digits are both accepted: "A3" and "a3" both give byte 0xa3 (hi 10, lo
    // 3).
    id.bytes[i] = static_cast<std::uint8_t>(hi << 4 | lo);
  }
  return id;
}

}  // namespace tavra
