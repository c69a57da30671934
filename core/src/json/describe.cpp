/*
 * Renders values for the JSON reader's error messages. describe_string quotes text and escapes
 * bytes that would not print. float_text turns a double into plain decimal notation, starting from
 * its shortest round-trip scientific form.
 */
#include "describe.hpp"

#include <charconv>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>

namespace tavra::json::detail {

namespace {

void append_code_escape(std::string& out, std::uint32_t cp) {
  char buf[16];
  std::snprintf(buf, sizeof buf, "\\u{%x}", static_cast<unsigned>(cp));
  out += buf;
}

}  // namespace

std::string describe_string(std::string_view text) {
  std::string out = "string \"";
  for (std::size_t i = 0; i < text.size(); ++i) {
    auto c = static_cast<unsigned char>(text[i]);
    switch (c) {
      case '"': out += "\\\""; continue;
      case '\\': out += "\\\\"; continue;
      case '\n': out += "\\n"; continue;
      case '\r': out += "\\r"; continue;
      case '\t': out += "\\t"; continue;
      case 0: out += "\\0"; continue;
      default: break;
    }
    if (c < 0x20 || c == 0x7f) {
      append_code_escape(out, c);
    } else if (c == 0xc2 && i + 1 < text.size() && static_cast<unsigned char>(text[i + 1]) < 0xa0) {
      // C1 controls (U+0080..U+009F) are not printable either.
      append_code_escape(out, static_cast<unsigned char>(text[i + 1]));  // U+0080..U+009F is C2 80..C2 9F
      // The continuation byte has just been written as part of the escape, so it is skipped here.
      ++i;
    } else {
      out += static_cast<char>(c);
    }
  }
  out += '"';
  return out;
}

std::string float_text(double v) {
  if (std::isnan(v)) return "NaN";
  if (std::isinf(v)) return v < 0 ? "-inf" : "inf";
  char buf[64];
  // With no precision given, to_chars produces the shortest digits that read back to v, for
  // example 1.5 gives "1.5e+00".
  auto res = std::to_chars(buf, buf + sizeof buf, v, std::chars_format::scientific);
  std::string_view sci(buf, static_cast<std::size_t>(res.ptr - buf));
  std::string out;
  if (!sci.empty() && sci[0] == '-') {
    out += '-';
    sci.remove_prefix(1);
  }
  auto e = sci.find('e');
  std::string digits;
  for (char c : sci.substr(0, e)) {
    if (c != '.') digits += c;
  }
  int exp = std::atoi(std::string(sci.substr(e + 1)).c_str());
  // Zero yields the single digit 0; with exponent 0 it becomes "0.0", or "-0.0" with the sign
  // taken off above.
  if (digits == "0") exp = 0;
  if (exp >= 0) {
    auto int_len = static_cast<std::size_t>(exp) + 1;
    // For example, digits "15" with exponent 2 give int_len 3 and "150.0"; with exponent 0 they
    // give "1.5".
    if (digits.size() <= int_len) {
      out += digits;
      out.append(int_len - digits.size(), '0');
      out += ".0";
    } else {
      out += digits.substr(0, int_len);
      out += '.';
      out += digits.substr(int_len);
    }
  } else {
    // For example, 1.5e-03 gives "0.", then two zeros, then "15", which is "0.0015".
    out += "0.";
    out.append(static_cast<std::size_t>(-exp - 1), '0');
    out += digits;
  }
  return out;
}

}  // namespace tavra::json::detail
