#pragma once
// The system's one JSON reader and writer.
//
// Records are declared once, by specialising `tavra::json::Record`:
//
//   template <>
//   struct tavra::json::Record<BuildInfo> {
//     static constexpr std::string_view name = "BuildInfo";
//     static constexpr auto fields = std::make_tuple(
//         field("id", &BuildInfo::id), field("version", &BuildInfo::version), ...);
//   };
//
// Member types: std::string, bool, integers (std::uint64_t, std::int64_t, std::uint32_t, ...),
// std::optional<X> (key absent or null = no value), std::vector<X>, nested records, Value.
//
// Reading a record accepts the object form (keys in any order, unknown keys skipped but
// checked for well-formedness, a repeated key refused, every required field present) and the
// array form (one value per field, in field order, null for an absent optional; only defaulted
// fields may be left off its end). Messages follow the usual wording:
// "invalid type: string \"abc\", expected u64", "missing field `id`", "duplicate field `name`",
// "invalid length 2, expected struct LoginReply with 3 elements", "trailing characters",
// "EOF while parsing a value", "recursion limit exceeded" (more than 127 nested lists/objects).
//
// Writing gives every key in field order, null for an absent optional, strings escaped only for
// the quotation mark, the backslash and control characters (non-ASCII stays UTF-8).
//
// This header is the interface; the codec behind read/write (tavra/detail/json_codec.hpp,
// included at the end) is not for direct use.
//
// Thread safety: every function here may run on any number of threads at once; the types are
// plain values, safe to read from several threads at once, not to change while shared.

#include <concepts>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <tuple>
#include <vector>

#include <tl/expected.hpp>

#include "tavra/base/io_error.hpp"

namespace tavra::json {

// A reader failure: the message and where the reader stopped (1-based line; column = bytes of
// that line consumed so far, so 0 means before its first byte). line 0 = not yet placed.
struct JsonError {
  std::string message;
  std::size_t line = 0;
  std::size_t column = 0;

  // "{message} at line {line} column {column}" (the message alone when not placed).
  std::string display() const;
};

template <class T>
using Result = tl::expected<T, JsonError>;
using Status = tl::expected<void, JsonError>;

// The error of kind other whose text is err.display().
IoError to_io_error(const JsonError& err);

// ---------------------------------------------------------------------------------------------
// Record declarations.

template <class T>
struct Record;  // specialise with `name` and `fields`

enum class Presence {
  required,   // must be given (std::optional members are never required)
  defaulted,  // may be left out (also at the end of the array form): the member keeps its default
};

template <class Owner, class Member>
struct Field {
  std::string_view name;
  Member Owner::*member;
  Presence presence = Presence::required;
};

// A field read and written under `name`.
template <class Owner, class Member>
constexpr Field<Owner, Member> field(std::string_view name, Member Owner::*member) {
  return {name, member, Presence::required};
}

// A field that may be absent; a missing key leaves the member as default-constructed.
template <class Owner, class Member>
constexpr Field<Owner, Member> field_or_default(std::string_view name, Member Owner::*member) {
  return {name, member, Presence::defaulted};
}

template <class T>
concept JsonRecord = requires {
  { Record<T>::name } -> std::convertible_to<std::string_view>;
  Record<T>::fields;
};

// ---------------------------------------------------------------------------------------------
// A generic document, for code that inspects JSON of no fixed shape.

struct Member;

struct Value {
  enum class Kind { null, boolean, unsigned_integer, signed_integer, floating, string, array, object };
  Kind kind = Kind::null;
  bool bool_value = false;
  std::uint64_t uint_value = 0;  // kind unsigned_integer (every integer >= 0)
  std::int64_t int_value = 0;    // kind signed_integer (negative integers)
  double float_value = 0;        // kind floating
  std::string text;              // kind string
  std::vector<Value> items;      // kind array
  std::vector<Member> members;   // kind object, in document order

  // The first member named `key` of an object; nullptr when absent or not an object.
  const Value* find(std::string_view key) const;
  bool is_null() const { return kind == Kind::null; }
};

struct Member {
  std::string key;
  Value value;
};

bool operator==(const Value& a, const Value& b);
inline bool operator==(const Member& a, const Member& b) { return a.key == b.key && a.value == b.value; }

// ---------------------------------------------------------------------------------------------
// Entry points.

// Reads exactly one value of type T (a record, a std::vector of them, a string list, a scalar,
// a Value) from the whole text, white space around it allowed.
template <class T>
Result<T> read(std::string_view text);

// Compact text: no white space between tokens. Never fails.
template <class T>
std::string write_compact(const T& value);

// Two-space indented text, one key or element per line, "[]" / "{}" for empty containers,
// ": " after keys, no line feed at the end. Never fails.
template <class T>
std::string write_pretty(const T& value);

}  // namespace tavra::json

#include "tavra/detail/json_codec.hpp"
