#pragma once
// The codec behind tavra/json.hpp: the reader, the writer and the templates that walk a
// record's fields. Include tavra/json.hpp instead; nothing here is meant for direct use.
//
// Thread safety: a Reader or Writer belongs to the one call that made it.

#include <array>
#include <cstddef>
#include <cstdint>
#include <limits>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <type_traits>
#include <utility>
#include <vector>

#include <tl/expected.hpp>

#include "tavra/json.hpp"

namespace tavra::json {

// ---------------------------------------------------------------------------------------------
// The reader and writer under the templates below (implemented in core/src/json).

namespace detail {

// An error to be placed later by the reader.
inline JsonError unplaced(std::string message) {
  JsonError e;
  e.message = std::move(message);
  return e;
}

struct Number;  // a number as read (core/src/json/number.hpp)

class Reader {
 public:
  explicit Reader(std::string_view text) : text_(text) {}

  // Skips white space; the next byte, or -1 at the end of the text.
  int peek_ws();
  // An error placed after the last byte consumed.
  JsonError error(std::string message) const;
  // An error placed on the next byte (the end of the text when there is none).
  JsonError peek_error(std::string message) const;
  // Places an error that has no position yet at the last byte consumed.
  JsonError fix(JsonError err) const;

  // Scalars; `expected` names the wanted type in "invalid type"/"invalid value" messages.
  Status read_string(std::string& out);
  Status read_bool(bool& out);
  Status read_unsigned(std::uint64_t& out, std::uint64_t max, std::string_view expected);
  Status read_signed(std::int64_t& out, std::int64_t min, std::int64_t max, std::string_view expected);
  // True, with the null consumed, when the next value is null.
  Result<bool> read_null();
  Status read_value(Value& out);
  // Skips one well-formed value of any kind.
  Status skip_value();

  // Lists: begin_seq consumes "[" (or fails with invalid type against `expected`);
  // next_element is false at the closing bracket, which end_seq then consumes.
  Status begin_seq(std::string_view expected);
  Result<bool> next_element(bool& first);
  Status end_seq();

  // Records: true for the object form, false for the array form (bracket consumed);
  // any other value fails with invalid type against "struct {name}".
  Result<bool> begin_record(std::string_view name);
  // Next key of an object (unescaped), false at the closing brace; then parse_colon.
  Result<bool> next_key(bool& first, std::string& key);
  Status parse_colon();
  Status end_map();

  // Only white space may follow the value.
  Status finish();

 private:
  Status enter();
  Result<bool> step_to_item(bool& first, char close, const char* eof_text, const char* expected);
  Status parse_ident(std::string_view rest);
  // After the opening quote: the unescaped text up to and including the closing quote.
  Status parse_string_body(std::string& out, bool check_utf8);
  Status parse_escape(std::string& out);
  Status parse_hex4(std::uint32_t& out);
  // After an optional "-" (consumed): one number.
  Status parse_number(bool negative, Number& out);
  // One number that must be an integer (else invalid type against `expected`); the callers
  // check its range.
  Status read_integer(Number& out, std::string_view expected);
  JsonError invalid_type_here(std::string_view expected);
  JsonError position(std::string message, std::size_t index) const;

  std::string_view text_;
  std::size_t pos_ = 0;
  int depth_left_ = 128;
  std::string scratch_;
};

class Writer {
 public:
  explicit Writer(bool pretty) : pretty_(pretty) {}

  void null();
  void boolean(bool v);
  void unsigned_integer(std::uint64_t v);
  void signed_integer(std::int64_t v);
  void floating(double v);  // non-finite values as null
  void string(std::string_view v);
  void begin_object();
  void key(std::string_view k);  // then exactly one value
  void end_object();
  void begin_array();
  void element();  // before each value of an array
  void end_array();
  void value(const Value& v);

  std::string take() { return std::move(out_); }

 private:
  void separate();
  void newline_indent();

  bool pretty_;
  std::string out_;
  std::vector<bool> has_value_;  // one flag per open container
};

template <class T>
struct Codec;

template <>
struct Codec<std::string> {
  static Status read(Reader& r, std::string& v) { return r.read_string(v); }
  static void write(Writer& w, const std::string& v) { w.string(v); }
};

template <>
struct Codec<bool> {
  static Status read(Reader& r, bool& v) { return r.read_bool(v); }
  static void write(Writer& w, bool v) { w.boolean(v); }
};

template <>
struct Codec<Value> {
  static Status read(Reader& r, Value& v) { return r.read_value(v); }
  static void write(Writer& w, const Value& v) { w.value(v); }
};

template <class I>
constexpr std::string_view integer_name() {
  constexpr bool s = std::is_signed_v<I>;
  switch (sizeof(I)) {
    case 1: return s ? "i8" : "u8";
    case 2: return s ? "i16" : "u16";
    case 4: return s ? "i32" : "u32";
    default: return s ? "i64" : "u64";
  }
}

template <class I>
  requires(std::is_integral_v<I> && !std::is_same_v<I, bool> && !std::is_same_v<I, char> && sizeof(I) <= 8)
struct Codec<I> {
  static Status read(Reader& r, I& v) {
    if constexpr (std::is_signed_v<I>) {
      std::int64_t x = 0;
      auto s = r.read_signed(x, std::numeric_limits<I>::min(), std::numeric_limits<I>::max(), integer_name<I>());
      if (s) v = static_cast<I>(x);
      return s;
    } else {
      std::uint64_t x = 0;
      auto s = r.read_unsigned(x, std::numeric_limits<I>::max(), integer_name<I>());
      if (s) v = static_cast<I>(x);
      return s;
    }
  }
  static void write(Writer& w, I v) {
    if constexpr (std::is_signed_v<I>) {
      w.signed_integer(v);
    } else {
      w.unsigned_integer(v);
    }
  }
};

template <class X>
struct Codec<std::optional<X>> {
  static Status read(Reader& r, std::optional<X>& v) {
    auto is_null = r.read_null();
    if (!is_null) return tl::unexpected(std::move(is_null.error()));
    if (*is_null) {
      v.reset();
      return {};
    }
    X x{};
    auto s = Codec<X>::read(r, x);
    if (s) v = std::move(x);
    return s;
  }
  static void write(Writer& w, const std::optional<X>& v) {
    if (v) {
      Codec<X>::write(w, *v);
    } else {
      w.null();
    }
  }
};

template <class X>
struct Codec<std::vector<X>> {
  static Status read(Reader& r, std::vector<X>& v) {
    if (auto s = r.begin_seq("a sequence"); !s) return s;
    Status body = read_elements(r, v);
    Status end = r.end_seq();
    if (!body) return tl::unexpected(r.fix(std::move(body.error())));
    return end;
  }
  static void write(Writer& w, const std::vector<X>& v) {
    w.begin_array();
    for (const auto& x : v) {
      w.element();
      Codec<X>::write(w, x);
    }
    w.end_array();
  }

 private:
  static Status read_elements(Reader& r, std::vector<X>& v) {
    v.clear();
    bool first = true;
    for (;;) {
      auto more = r.next_element(first);
      if (!more) return tl::unexpected(std::move(more.error()));
      if (!*more) return {};
      v.emplace_back();
      if (auto s = Codec<X>::read(r, v.back()); !s) return s;
    }
  }
};

template <class T>
constexpr std::size_t field_count() {
  return std::tuple_size_v<std::remove_cvref_t<decltype(Record<T>::fields)>>;
}

template <class M>
struct is_optional : std::false_type {};
template <class X>
struct is_optional<std::optional<X>> : std::true_type {};

// Calls fn(field) for the field at runtime index i.
template <class T, class Fn, std::size_t... Is>
void visit_field(std::size_t i, Fn&& fn, std::index_sequence<Is...>) {
  ((i == Is ? (fn(std::get<Is>(Record<T>::fields)), 0) : 0), ...);
}

template <JsonRecord T>
struct Codec<T> {
  static constexpr std::size_t n = field_count<T>();

  static Status read(Reader& r, T& v) {
    auto object_form = r.begin_record(Record<T>::name);
    if (!object_form) return tl::unexpected(std::move(object_form.error()));
    Status body = *object_form ? read_object(r, v) : read_array(r, v);
    Status end = *object_form ? r.end_map() : r.end_seq();
    if (!body) return tl::unexpected(r.fix(std::move(body.error())));
    return end;
  }

  static void write(Writer& w, const T& v) {
    w.begin_object();
    std::apply(
        [&](const auto&... f) {
          ((w.key(f.name), Codec<std::remove_cvref_t<decltype(v.*(f.member))>>::write(w, v.*(f.member))), ...);
        },
        Record<T>::fields);
    w.end_object();
  }

 private:
  static std::string count_text() {
    std::string t = "struct ";
    t += Record<T>::name;
    t += " with " + std::to_string(n) + (n == 1 ? " element" : " elements");
    return t;
  }

  static Status read_field(Reader& r, T& v, std::size_t i) {
    Status s;
    visit_field<T>(
        i,
        [&](const auto& f) {
          auto& m = v.*(f.member);
          s = Codec<std::remove_cvref_t<decltype(m)>>::read(r, m);
        },
        std::make_index_sequence<n>{});
    return s;
  }

  static int field_index(std::string_view key) {
    int found = -1;
    int i = 0;
    std::apply([&](const auto&... f) { ((found < 0 && f.name == key ? found = i : 0, ++i), ...); }, Record<T>::fields);
    return found;
  }

  static Status read_object(Reader& r, T& v) {
    std::array<bool, n> seen{};
    bool first = true;
    std::string key;
    for (;;) {
      auto more = r.next_key(first, key);
      if (!more) return tl::unexpected(std::move(more.error()));
      if (!*more) break;
      int i = field_index(key);
      if (i < 0) {
        if (auto s = r.parse_colon(); !s) return s;
        if (auto s = r.skip_value(); !s) return s;
        continue;
      }
      if (seen[i]) return tl::unexpected(unplaced("duplicate field `" + key + "`"));
      seen[i] = true;
      if (auto s = r.parse_colon(); !s) return s;
      if (auto s = read_field(r, v, static_cast<std::size_t>(i)); !s) return s;
    }
    // The first required field missing, in field order.
    std::string_view missing;
    std::size_t i = 0;
    std::apply(
        [&](const auto&... f) {
          ((missing.empty() && !seen[i] && f.presence == Presence::required &&
                    !is_optional<std::remove_cvref_t<decltype(v.*(f.member))>>::value
                ? (missing = f.name, 0)
                : 0,
            ++i),
           ...);
        },
        Record<T>::fields);
    if (!missing.empty()) return tl::unexpected(unplaced("missing field `" + std::string(missing) + "`"));
    return {};
  }

  static Status read_array(Reader& r, T& v) {
    bool first = true;
    Status result;
    std::size_t i = 0;
    std::apply(
        [&](const auto&... f) {
          auto one = [&](const auto& fd) {
            if (!result) return;
            auto more = r.next_element(first);
            if (!more) {
              result = tl::unexpected(std::move(more.error()));
            } else if (!*more) {
              if (fd.presence != Presence::defaulted)
                result = tl::unexpected(unplaced("invalid length " + std::to_string(i) + ", expected " + count_text()));
            } else {
              auto& m = v.*(fd.member);
              result = Codec<std::remove_cvref_t<decltype(m)>>::read(r, m);
            }
            ++i;
          };
          (one(f), ...);
        },
        Record<T>::fields);
    return result;
  }
};

}  // namespace detail

// ---------------------------------------------------------------------------------------------
// The entry points of json.hpp.

template <class T>
Result<T> read(std::string_view text) {
  detail::Reader r(text);
  T value{};
  if (auto s = detail::Codec<T>::read(r, value); !s) return tl::unexpected(std::move(s.error()));
  if (auto s = r.finish(); !s) return tl::unexpected(std::move(s.error()));
  return value;
}

template <class T>
std::string write_compact(const T& value) {
  detail::Writer w(false);
  detail::Codec<T>::write(w, value);
  return w.take();
}

template <class T>
std::string write_pretty(const T& value) {
  detail::Writer w(true);
  detail::Codec<T>::write(w, value);
  return w.take();
}

}  // namespace tavra::json
