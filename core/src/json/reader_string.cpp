// Strings: escapes, surrogate pairs, control characters and UTF-8 checks.

#include "tavra/base/hex.hpp"
#include "tavra/base/utf8.hpp"
#include "tavra/json.hpp"

namespace tavra::json::detail {

namespace {

// Encodes a code point as UTF-8 by range, in one to four bytes; U+00E9 gives 0xC3 0xA9. Callers
// never pass a surrogate, and a decoded pair is at most 0x10FFFF.
void push_utf8(std::string& out, std::uint32_t cp) {
  if (cp < 0x80) {
    out += static_cast<char>(cp);
  } else if (cp < 0x800) {
    out += static_cast<char>(0xc0 | (cp >> 6));
    out += static_cast<char>(0x80 | (cp & 0x3f));
  } else if (cp < 0x10000) {
    out += static_cast<char>(0xe0 | (cp >> 12));
    out += static_cast<char>(0x80 | ((cp >> 6) & 0x3f));
    out += static_cast<char>(0x80 | (cp & 0x3f));
  } else {
    out += static_cast<char>(0xf0 | (cp >> 18));
    out += static_cast<char>(0x80 | ((cp >> 12) & 0x3f));
    out += static_cast<char>(0x80 | ((cp >> 6) & 0x3f));
    out += static_cast<char>(0x80 | (cp & 0x3f));
  }
}

}  // namespace

// Expects pos_ just past the opening quote and leaves it just past the closing one; out is cleared
// first.
Status Reader::parse_string_body(std::string& out, bool check_utf8) {
  out.clear();
  for (;;) {
    const std::size_t start = pos_;
    // Plain bytes are scanned and then appended as one run, so only quotes, backslashes and bytes
    // below 0x20 stop the scan.
    while (pos_ < text_.size()) {
      auto c = static_cast<unsigned char>(text_[pos_]);
      if (c == '"' || c == '\\' || c < 0x20) break;
      ++pos_;
    }
    out.append(text_.substr(start, pos_ - start));
    if (pos_ >= text_.size()) return tl::unexpected(error("EOF while parsing a string"));
    char c = text_[pos_++];
    if (c == '"') break;
    // Any other stop is a raw byte below 0x20, which JSON forbids inside a string.
    if (c != '\\') return tl::unexpected(error("control character (\\u0000-\\u001F) found while parsing a string"));
    if (auto s = parse_escape(out); !s) return s;
  }
  // Escapes only ever add valid UTF-8, so the raw bytes are what can be wrong.
  if (check_utf8 && !is_valid_utf8(out)) return tl::unexpected(error("invalid unicode code point"));
  return {};
}

Status Reader::parse_hex4(std::uint32_t& out) {
  // All four hex digits must be present before any is read; on a short input pos_ is moved to the
  // end.
  if (text_.size() - pos_ < 4) {
    pos_ = text_.size();
    return tl::unexpected(error("EOF while parsing a string"));
  }
  out = 0;
  for (int k = 0; k < 4; ++k) {
    int v = hex_value(text_[pos_++]);
    if (v < 0) return tl::unexpected(error("invalid escape"));
    // Digits accumulate most significant first: "00e9" gives 0xe9.
    out = out * 16 + static_cast<std::uint32_t>(v);
  }
  return {};
}

Status Reader::parse_escape(std::string& out) {
  if (pos_ >= text_.size()) return tl::unexpected(error("EOF while parsing a string"));
  switch (text_[pos_++]) {
    case '"': out += '"'; return {};
    case '\\': out += '\\'; return {};
    case '/': out += '/'; return {};
    case 'b': out += '\b'; return {};
    case 'f': out += '\f'; return {};
    case 'n': out += '\n'; return {};
    case 'r': out += '\r'; return {};
    case 't': out += '\t'; return {};
    case 'u': break;
    default: return tl::unexpected(error("invalid escape"));
  }
  std::uint32_t n = 0;
  if (auto s = parse_hex4(n); !s) return s;
  // A trailing surrogate with no leading one before it is refused.
  if (n >= 0xdc00 && n <= 0xdfff) return tl::unexpected(error("lone leading surrogate in hex escape"));
  if (n < 0xd800 || n > 0xdbff) {
    push_utf8(out, n);
    return {};
  }
  // A leading surrogate must be followed by the escape of a trailing one.
  for (char want : {'\\', 'u'}) {
    if (pos_ >= text_.size()) return tl::unexpected(error("EOF while parsing a string"));
    if (text_[pos_++] != want) return tl::unexpected(error("unexpected end of hex escape"));
  }
  std::uint32_t n2 = 0;
  if (auto s = parse_hex4(n2); !s) return s;
  // The second escape must be a trailing surrogate, 0xdc00 to 0xdfff.
  if (n2 < 0xdc00 || n2 > 0xdfff) return tl::unexpected(error("lone leading surrogate in hex escape"));
  push_utf8(out, (((n - 0xd800) << 10) | (n2 - 0xdc00)) + 0x10000);
  return {};
}

}  // namespace tavra::json::detail
