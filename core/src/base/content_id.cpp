#include "tavra/base/content_id.hpp"

#include <algorithm>

#include "tavra/base/utf8.hpp"

namespace tavra {

ContentId content_id_of_digest(const std::array<std::uint8_t, 32>& digest) {
  ContentId id;
  std::copy_n(digest.begin(), id.bytes.size(), id.bytes.begin());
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

}  // namespace

tl::expected<ContentId, std::string> id_from_hex(std::string_view text) {
  if (text.size() != 32) return tl::unexpected("expected 32 hex chars, got " + std::to_string(text.size()));
  ContentId id;
  for (std::size_t i = 0; i < 16; ++i) {
    const auto a = static_cast<unsigned char>(text[2 * i]);
    const auto b = static_cast<unsigned char>(text[2 * i + 1]);
    // A pair that is not text on its own cannot be quoted in the error.
    if (!is_valid_utf8(text.substr(2 * i, 2))) return tl::unexpected(std::string("not hex"));
    const int hi = hex_value(a);
    const int lo = hex_value(b);
    if (hi < 0 || lo < 0) return tl::unexpected("not hex: " + std::string(text.substr(2 * i, 2)));
    id.bytes[i] = static_cast<std::uint8_t>(hi << 4 | lo);
  }
  return id;
}

}  // namespace tavra
