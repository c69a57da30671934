// Numbers: integers exactly while they fit 64 bits, everything else as a correctly rounded double.

#include <charconv>
#include <cmath>
#include <limits>

#include "number.hpp"
#include "tavra/json.hpp"

namespace tavra::json::detail {

namespace {

bool is_digit(char c) { return c >= '0' && c <= '9'; }

// Decimal order of magnitude of a number text that from_chars found out of range:
// positive means it overflowed, otherwise it underflowed to zero.
long long magnitude(std::string_view t) {
  // The sign has no effect on the magnitude, so it is dropped.
  if (!t.empty() && t[0] == '-') t.remove_prefix(1);
  long long order = 0;
  std::size_t i = 0;
  std::size_t int_digits = 0;
  bool seen_nonzero = false;
  // Leading zeros are skipped, so for "123.4e5" int_digits is 3 and the order starts at 2.
  for (; i < t.size() && is_digit(t[i]); ++i) {
    if (t[i] != '0') seen_nonzero = true;
    if (seen_nonzero) ++int_digits;
  }
  if (int_digits > 0) {
    order = static_cast<long long>(int_digits) - 1;
  } else if (i < t.size() && t[i] == '.') {
    long long zeros = 0;
    for (++i; i < t.size() && t[i] == '0'; ++i) ++zeros;
    order = -zeros - 1;
  }
  auto e = t.find_first_of("eE");
  if (e == std::string_view::npos) return order;
  ++e;
  bool negative = e < t.size() && t[e] == '-';
  if (e < t.size() && (t[e] == '-' || t[e] == '+')) ++e;
  long long exp = 0;
  // The cap keeps exp * 10 from overflowing on a very long exponent; "123.4e5" then gives 2 + 5 =
  // 7.
  for (; e < t.size(); ++e) exp = std::min(exp * 10 + (t[e] - '0'), 1'000'000'000'000LL);
  return negative ? order - exp : order + exp;
}

}  // namespace

// With negative set the caller has already consumed the '-', so start steps back one byte to keep
// the sign in the lexeme given to from_chars.
Status Reader::parse_number(bool negative, Number& out) {
  const std::size_t start = negative ? pos_ - 1 : pos_;
  const std::size_t n = text_.size();
  if (pos_ >= n) return tl::unexpected(error("EOF while parsing a value"));
  char c = text_[pos_++];
  std::uint64_t significand = 0;
  bool is_float = false;
  if (c == '0') {
    if (pos_ < n && is_digit(text_[pos_])) return tl::unexpected(peek_error("invalid number"));
  } else if (c >= '1' && c <= '9') {
    significand = static_cast<std::uint64_t>(c - '0');
    for (; pos_ < n && is_digit(text_[pos_]); ++pos_) {
      auto d = static_cast<std::uint64_t>(text_[pos_] - '0');
      // Checks significand * 10 + d > 2^64 - 1 without overflowing: 1844674407370955161 with d = 5
      // still fits as 18446744073709551615, with d = 6 it becomes a float.
      if (!is_float && significand > (std::numeric_limits<std::uint64_t>::max() - d) / 10) is_float = true;
      // Once overflowed, further digits only advance pos_; from_chars later reads the whole
      // lexeme.
      if (!is_float) significand = significand * 10 + d;
    }
  } else {
    return tl::unexpected(error("invalid number"));
  }
  if (pos_ < n && text_[pos_] == '.') {
    ++pos_;
    if (pos_ >= n) return tl::unexpected(peek_error("EOF while parsing a value"));
    if (!is_digit(text_[pos_])) return tl::unexpected(peek_error("invalid number"));
    while (pos_ < n && is_digit(text_[pos_])) ++pos_;
    is_float = true;
  }
  if (pos_ < n && (text_[pos_] == 'e' || text_[pos_] == 'E')) {
    ++pos_;
    if (pos_ < n && (text_[pos_] == '+' || text_[pos_] == '-')) ++pos_;
    if (pos_ >= n) return tl::unexpected(error("EOF while parsing a value"));
    if (!is_digit(text_[pos_++])) return tl::unexpected(error("invalid number"));
    while (pos_ < n && is_digit(text_[pos_])) ++pos_;
    is_float = true;
  }
  out = Number{};
  if (!is_float) {
    if (!negative) {
      out.kind = Value::Kind::unsigned_integer;
      out.uint_value = significand;
      return {};
    }
    // "-0" and integers below the signed range are read as floats.
    constexpr auto limit = static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max()) + 1;
    // The limit is 2^63, the size of the lowest int64; a zero significand skips this branch, so
    // "-0" stays a negative-zero float.
    if (significand != 0 && significand <= limit) {
      out.kind = Value::Kind::signed_integer;
      // Unsigned 0 - significand wraps to 2^64 - significand, which converts to -significand, so 5
      // gives -5 and 2^63 gives the int64 minimum.
      out.int_value = static_cast<std::int64_t>(0 - significand);
      return {};
    }
  }
  std::string_view lexeme = text_.substr(start, pos_ - start);
  double d = 0;
  auto res = std::from_chars(lexeme.data(), lexeme.data() + lexeme.size(), d);
  // Out of range covers both overflow and underflow; magnitude separates them, and "-1e-400"
  // becomes -0.0.
  if (res.ec == std::errc::result_out_of_range) {
    if (magnitude(lexeme) > 0) return tl::unexpected(error("number out of range"));
    d = negative ? -0.0 : 0.0;
  } else if (res.ec != std::errc{} || std::isinf(d)) {
    return tl::unexpected(error("number out of range"));
  }
  out.kind = Value::Kind::floating;
  out.float_value = d;
  return {};
}

}  // namespace tavra::json::detail
