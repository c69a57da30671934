/*
 * Escapes text for use in a URL. Every byte that is not an unreserved ASCII letter, digit or one
 * of ! ( ) * - . _ ~ becomes '%' and two upper-case hex digits, so a multi-byte UTF-8 character
 * gives one escape per byte.
 */
#include "tavra/percent_encode.hpp"

namespace tavra {

namespace {

bool kept(unsigned char c) {
  if ((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9')) return true;
  switch (c) {
    case '!': case '(': case ')': case '*': case '-': case '.': case '_': case '~': return true;
    default: return false;
  }
}

}  // namespace

std::string percent_encode(std::string_view text) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string out;
  out.reserve(text.size());
  for (const char ch : text) {
    const auto c = static_cast<unsigned char>(ch);
    if (kept(c)) {
      out.push_back(ch);
    } else {
      out.push_back('%');
      // The high nibble comes first, so a space (0x20) becomes %20.
      out.push_back(kHex[c >> 4]);
      out.push_back(kHex[c & 0x0f]);
    }
  }
  return out;
}

}  // namespace tavra
