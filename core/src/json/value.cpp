// The generic document: reading any value, comparing, looking up members.

#include "number.hpp"
#include "tavra/json.hpp"

namespace tavra::json {

// Scans members in order and returns the first with a matching key, so with duplicate keys the
// earliest wins; a non-object or a missing key gives nullptr.
const Value* Value::find(std::string_view key) const {
  if (kind != Kind::object) return nullptr;
  for (const auto& m : members) {
    if (m.key == key) return &m.value;
  }
  return nullptr;
}

// Values of different kinds are never equal, so unsigned 1 and floating 1.0 differ; floats use ==,
// so NaN never equals itself and 0.0 equals -0.0.
bool operator==(const Value& a, const Value& b) {
  if (a.kind != b.kind) return false;
  switch (a.kind) {
    case Value::Kind::null: return true;
    case Value::Kind::boolean: return a.bool_value == b.bool_value;
    case Value::Kind::unsigned_integer: return a.uint_value == b.uint_value;
    case Value::Kind::signed_integer: return a.int_value == b.int_value;
    case Value::Kind::floating: return a.float_value == b.float_value;
    case Value::Kind::string: return a.text == b.text;
    case Value::Kind::array: return a.items == b.items;
    // Members compare in order, so the same members in another order are unequal.
    case Value::Kind::object: return a.members == b.members;
  }
  return false;
}

namespace detail {

// Resets out and chooses the case from the first non-whitespace character; containers are read by
// recursion.
Status Reader::read_value(Value& out) {
  out = Value{};
  int c = peek_ws();
  switch (c) {
    case -1: return tl::unexpected(peek_error("EOF while parsing a value"));
    case 'n': ++pos_; return parse_ident("ull");
    case 't':
      ++pos_;
      out.kind = Value::Kind::boolean;
      out.bool_value = true;
      return parse_ident("rue");
    case 'f':
      ++pos_;
      out.kind = Value::Kind::boolean;
      return parse_ident("alse");
    case '"':
      ++pos_;
      out.kind = Value::Kind::string;
      // Strings read here are checked as UTF-8, which skip_value does not do.
      return parse_string_body(out.text, true);
    case '[': {
      if (auto s = enter(); !s) return s;
      ++pos_;
      out.kind = Value::Kind::array;
      bool first = true;
      for (;;) {
        auto more = next_element(first);
        if (!more) return tl::unexpected(std::move(more.error()));
        if (!*more) break;
        // The element is appended before it is read so the recursion fills it in place; on failure
        // it stays partly read.
        out.items.emplace_back();
        if (auto s = read_value(out.items.back()); !s) return s;
      }
      return end_seq();
    }
    case '{': {
      if (auto s = enter(); !s) return s;
      ++pos_;
      out.kind = Value::Kind::object;
      bool first = true;
      std::string key;
      for (;;) {
        auto more = next_key(first, key);
        if (!more) return tl::unexpected(std::move(more.error()));
        if (!*more) break;
        if (auto s = parse_colon(); !s) return s;
        // key is moved from here and handed to next_key again on the next round.
        out.members.push_back(Member{std::move(key), Value{}});
        if (auto s = read_value(out.members.back().value); !s) return s;
      }
      return end_map();
    }
    default: break;
  }
  if (c != '-' && (c < '0' || c > '9')) return tl::unexpected(peek_error("expected value"));
  bool negative = c == '-';
  if (negative) ++pos_;
  Number n;
  if (auto s = parse_number(negative, n); !s) return s;
  // All three numeric fields are copied; kind says which one holds the value.
  out.kind = n.kind;
  out.uint_value = n.uint_value;
  out.int_value = n.int_value;
  out.float_value = n.float_value;
  return {};
}

}  // namespace detail
}  // namespace tavra::json
