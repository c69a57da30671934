// The reader's structure: white space, positions, scalars, lists and records.

#include <algorithm>
#include <string>

#include "describe.hpp"
#include "number.hpp"
#include "tavra/json.hpp"

namespace tavra::json::detail {

namespace {

// Only the four JSON white-space bytes are skipped; other control bytes and Unicode spaces are
// not.
bool is_space(char c) { return c == ' ' || c == '\n' || c == '\t' || c == '\r'; }

// Integers print exactly from whichever field their kind uses; any other kind goes through
// float_text, for example "floating point `1.5`".
std::string describe_number(const Number& v) {
  switch (v.kind) {
    case Value::Kind::unsigned_integer: return "integer `" + std::to_string(v.uint_value) + "`";
    case Value::Kind::signed_integer: return "integer `" + std::to_string(v.int_value) + "`";
    default: return "floating point `" + float_text(v.float_value) + "`";
  }
}

}  // namespace

// Skips white space and returns the next byte as 0..255 without consuming it, or -1 at the end of
// the text, so callers can compare the result with a char and with -1 alike.
int Reader::peek_ws() {
  while (pos_ < text_.size() && is_space(text_[pos_])) ++pos_;
  return pos_ < text_.size() ? static_cast<unsigned char>(text_[pos_]) : -1;
}

JsonError Reader::position(std::string message, std::size_t index) const {
  JsonError err;
  err.message = std::move(message);
  auto head = text_.substr(0, index);
  err.line = 1 + static_cast<std::size_t>(std::count(head.begin(), head.end(), '\n'));
  auto last_newline = head.rfind('\n');
  err.column = last_newline == std::string_view::npos ? index : index - last_newline - 1;
  return err;
}

// Reports the column of the last consumed byte, which for a bad keyword is the byte that did not
// match.
JsonError Reader::error(std::string message) const { return position(std::move(message), pos_); }

JsonError Reader::peek_error(std::string message) const {
  // One past pos_, so the column is the 1-based column of the byte not yet consumed; the cap keeps
  // an end-of-text error in range.
  return position(std::move(message), std::min(pos_ + 1, text_.size()));
}

// Gives an error that has no position the reader's current one; an error that already has a line
// is returned unchanged.
JsonError Reader::fix(JsonError err) const {
  if (err.line != 0) return err;
  return error(std::move(err.message));
}

Status Reader::enter() {
  // depth_left_ counts down once for each opened list or record and is given back in end_seq and
  // end_map; reaching zero fails before the bracket is consumed.
  if (--depth_left_ == 0) return tl::unexpected(peek_error("recursion limit exceeded"));
  return {};
}

Status Reader::parse_ident(std::string_view rest) {
  // The keyword's first letter has already been consumed. Running out of text is an EOF error, and
  // a mismatch is reported after the wrong byte.
  for (char want : rest) {
    if (pos_ >= text_.size()) return tl::unexpected(error("EOF while parsing a value"));
    if (text_[pos_++] != want) return tl::unexpected(error("expected ident"));
  }
  return {};
}

// Consumes the unexpected value (scalars only) to describe it; syntax errors win.
JsonError Reader::invalid_type_here(std::string_view expected) {
  std::string found;
  // A null byte stands for end of text here and falls to the default case, like any byte that
  // starts no value.
  switch (pos_ < text_.size() ? text_[pos_] : '\0') {
    case 'n':
      ++pos_;
      if (auto s = parse_ident("ull"); !s) return s.error();
      found = "null";
      break;
    case 't':
      ++pos_;
      if (auto s = parse_ident("rue"); !s) return s.error();
      found = "boolean `true`";
      break;
    case 'f':
      ++pos_;
      if (auto s = parse_ident("alse"); !s) return s.error();
      found = "boolean `false`";
      break;
    case '-':
    case '0': case '1': case '2': case '3': case '4': case '5': case '6': case '7': case '8': case '9': {
      bool negative = text_[pos_] == '-';
      if (negative) ++pos_;
      Number n;
      if (auto s = parse_number(negative, n); !s) return s.error();
      found = describe_number(n);
      break;
    }
    case '"':
      ++pos_;
      // The string is decoded into scratch_ rather than a caller's buffer, since only its
      // description is needed.
      if (auto s = parse_string_body(scratch_, true); !s) return s.error();
      found = describe_string(scratch_);
      break;
    // Lists and objects are named without being read, so the position stays before the bracket.
    case '[': found = "sequence"; break;
    case '{': found = "map"; break;
    default: return peek_error("expected value");
  }
  // For example, expecting a string at `true` gives "invalid type: boolean `true`, expected a
  // string", with the position after the word.
  return error("invalid type: " + found + ", expected " + std::string(expected));
}

Status Reader::read_string(std::string& out) {
  int c = peek_ws();
  if (c == -1) return tl::unexpected(peek_error("EOF while parsing a value"));
  if (c != '"') return tl::unexpected(invalid_type_here("a string"));
  ++pos_;
  return parse_string_body(out, true);
}

Status Reader::read_bool(bool& out) {
  int c = peek_ws();
  if (c == -1) return tl::unexpected(peek_error("EOF while parsing a value"));
  ++pos_;
  if (c == 't') {
    out = true;
    return parse_ident("rue");
  }
  if (c == 'f') {
    out = false;
    return parse_ident("alse");
  }
  --pos_;
  return tl::unexpected(invalid_type_here("a boolean"));
}

Status Reader::read_integer(Number& out, std::string_view expected) {
  int c = peek_ws();
  if (c == -1) return tl::unexpected(peek_error("EOF while parsing a value"));
  if (c != '-' && (c < '0' || c > '9')) return tl::unexpected(invalid_type_here(expected));
  bool negative = c == '-';
  if (negative) ++pos_;
  if (auto s = parse_number(negative, out); !s) return s;
  // A number with a fraction or exponent is read in full first so that the message can show it,
  // for example "invalid type: floating point `1.5`, expected ...".
  if (out.kind == Value::Kind::floating) {
    return tl::unexpected(error("invalid type: " + describe_number(out) + ", expected " + std::string(expected)));
  }
  return {};
}

Status Reader::read_unsigned(std::uint64_t& out, std::uint64_t max, std::string_view expected) {
  Number n;
  if (auto s = read_integer(n, expected); !s) return s;
  // Any number read as signed_integer is refused whatever max is, as is an unsigned value above
  // max; for example 300 with max 255 gives "invalid value: integer `300`".
  if (n.kind == Value::Kind::signed_integer || n.uint_value > max) {
    return tl::unexpected(error("invalid value: " + describe_number(n) + ", expected " + std::string(expected)));
  }
  out = n.uint_value;
  return {};
}

Status Reader::read_signed(std::int64_t& out, std::int64_t min, std::int64_t max, std::string_view expected) {
  Number n;
  if (auto s = read_integer(n, expected); !s) return s;
  // The kind decides which bound applies: a signed_integer reading is compared only with min, and
  // an unsigned_integer reading only with max.
  bool in_range = n.kind == Value::Kind::signed_integer
                      ? n.int_value >= min
                      : n.uint_value <= static_cast<std::uint64_t>(max);
  if (!in_range) {
    return tl::unexpected(error("invalid value: " + describe_number(n) + ", expected " + std::string(expected)));
  }
  // An unsigned value that passed the max check fits in int64_t, so the cast keeps it.
  out = n.kind == Value::Kind::signed_integer ? n.int_value : static_cast<std::int64_t>(n.uint_value);
  return {};
}

Result<bool> Reader::read_null() {
  // Returns false without consuming anything when the next value is not null, so the caller can
  // still read it as the wanted type.
  if (peek_ws() != 'n') return false;
  ++pos_;
  if (auto s = parse_ident("ull"); !s) return tl::unexpected(std::move(s.error()));
  return true;
}

Status Reader::begin_seq(std::string_view expected) {
  int c = peek_ws();
  if (c == -1) return tl::unexpected(peek_error("EOF while parsing a value"));
  if (c != '[') return tl::unexpected(invalid_type_here(expected));
  // The depth is checked before the bracket is consumed, so a limit error points at the bracket
  // itself.
  if (auto s = enter(); !s) return s;
  ++pos_;
  return {};
}

// Steps over the comma before the next item of a list or an object that `close` ends: false at
// `close`, else true with the item's first character next.
Result<bool> Reader::step_to_item(bool& first, char close, const char* eof_text, const char* expected) {
  // The first item needs no comma and each later one needs exactly one. For example, "[1,]" fails
  // with "trailing comma" at `]`, and "[1 2" fails with the expected text at the 2.
  int c = peek_ws();
  // An empty container, or one after its last item, ends here; the closing byte is left for
  // end_seq or end_map.
  if (c == close) return false;
  if (c == -1) return tl::unexpected(peek_error(eof_text));
  if (c == ',' && !first) {
    ++pos_;
    c = peek_ws();
  } else if (first) {
    first = false;
  } else {
    return tl::unexpected(peek_error(expected));
  }
  if (c == close) return tl::unexpected(peek_error("trailing comma"));
  if (c == -1) return tl::unexpected(peek_error("EOF while parsing a value"));
  return true;
}

Result<bool> Reader::next_element(bool& first) {
  return step_to_item(first, ']', "EOF while parsing a list", "expected `,` or `]`");
}

Status Reader::end_seq() {
  // The depth taken by begin_seq is given back first. A comma means items remain, which is
  // "trailing characters" unless `]` follows it.
  ++depth_left_;
  int c = peek_ws();
  if (c == ']') {
    ++pos_;
    return {};
  }
  if (c == -1) return tl::unexpected(peek_error("EOF while parsing a list"));
  if (c == ',') {
    ++pos_;
    if (peek_ws() == ']') return tl::unexpected(peek_error("trailing comma"));
  }
  return tl::unexpected(peek_error("trailing characters"));
}

Result<bool> Reader::begin_record(std::string_view name) {
  int c = peek_ws();
  if (c == -1) return tl::unexpected(peek_error("EOF while parsing a value"));
  if (c != '[' && c != '{') return tl::unexpected(invalid_type_here("struct " + std::string(name)));
  if (auto s = enter(); !s) return tl::unexpected(std::move(s.error()));
  ++pos_;
  // Both a list of field values and an object are accepted; true means the object form, so the
  // caller can tell whether keys follow.
  return c == '{';
}

Result<bool> Reader::next_key(bool& first, std::string& key) {
  auto more = step_to_item(first, '}', "EOF while parsing an object", "expected `,` or `}`");
  // An error and the end of the object both pass through unchanged.
  if (!more || !*more) return more;
  // For example, {1:2} fails with "key must be a string" at the 1.
  if (peek_ws() != '"') return tl::unexpected(peek_error("key must be a string"));
  ++pos_;
  if (auto s = parse_string_body(key, true); !s) return tl::unexpected(std::move(s.error()));
  return true;
}

Status Reader::parse_colon() {
  int c = peek_ws();
  if (c == ':') {
    ++pos_;
    return {};
  }
  if (c == -1) return tl::unexpected(peek_error("EOF while parsing an object"));
  return tl::unexpected(peek_error("expected `:`"));
}

Status Reader::end_map() {
  ++depth_left_;
  int c = peek_ws();
  if (c == '}') {
    ++pos_;
    return {};
  }
  if (c == -1) return tl::unexpected(peek_error("EOF while parsing an object"));
  // Unlike end_seq, any comma here is reported as a trailing comma without looking past it.
  if (c == ',') return tl::unexpected(peek_error("trailing comma"));
  return tl::unexpected(peek_error("trailing characters"));
}

Status Reader::finish() {
  // Only white space may follow the top-level value.
  if (peek_ws() != -1) return tl::unexpected(peek_error("trailing characters"));
  return {};
}

}  // namespace tavra::json::detail
