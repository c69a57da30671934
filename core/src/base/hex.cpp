/*
 * Converts hex digits: hex_value maps one digit of either case to 0–15, or -1 otherwise. to_hex
 * writes two lowercase digits per byte.
 */
#include "tavra/base/hex.hpp"

namespace tavra {

int hex_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

std::string to_hex(std::span<const std::uint8_t> bytes) {
  static constexpr char kDigits[] = "0123456789abcdef";
  std::string out;
  out.reserve(2 * bytes.size());
  for (std::uint8_t b : bytes) {
    // High nibble first: 0xa7 gives "a7".
    out += kDigits[b >> 4];
    out += kDigits[b & 0xf];
  }
  return out;
}

}  // namespace tavra
