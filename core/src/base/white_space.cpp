#include "tavra/base/white_space.hpp"

#include <cstddef>

namespace tavra {

namespace {

// Length of the White_Space character at the start of `s`, 0 when there is none.
std::size_t white_space_at_start(std::string_view s) {
  if (s.empty()) return 0;
  const auto b0 = static_cast<unsigned char>(s[0]);
  if ((b0 >= 0x09 && b0 <= 0x0d) || b0 == 0x20) return 1;
  if (s.size() >= 2 && b0 == 0xc2) {
    const auto b1 = static_cast<unsigned char>(s[1]);
    if (b1 == 0x85 || b1 == 0xa0) return 2;
  }
  if (s.size() >= 3) {
    const auto b1 = static_cast<unsigned char>(s[1]);
    const auto b2 = static_cast<unsigned char>(s[2]);
    if (b0 == 0xe1 && b1 == 0x9a && b2 == 0x80) return 3;                    // U+1680
    if (b0 == 0xe2 && b1 == 0x80 && ((b2 >= 0x80 && b2 <= 0x8a) || b2 == 0xa8 || b2 == 0xa9 || b2 == 0xaf)) {
      return 3;                                                              // U+2000..200A, 2028, 2029, 202F
    }
    if (b0 == 0xe2 && b1 == 0x81 && b2 == 0x9f) return 3;                    // U+205F
    if (b0 == 0xe3 && b1 == 0x80 && b2 == 0x80) return 3;                    // U+3000
  }
  return 0;
}

// Length of the White_Space character at the end of `s`, 0 when there is none.
std::size_t white_space_at_end(std::string_view s) {
  for (std::size_t len = 1; len <= 3 && len <= s.size(); ++len) {
    const std::string_view tail = s.substr(s.size() - len);
    if (white_space_at_start(tail) == len) return len;
  }
  return 0;
}

}  // namespace

std::string_view trim_white_space(std::string_view text) {
  while (std::size_t n = white_space_at_start(text)) text.remove_prefix(n);
  while (std::size_t n = white_space_at_end(text)) text.remove_suffix(n);
  return text;
}

}  // namespace tavra
