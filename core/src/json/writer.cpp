// Compact and two-space pretty output; strings escaped only where JSON requires it.

#include <charconv>
#include <cmath>

#include "tavra/json.hpp"

namespace tavra::json::detail {

namespace {

// Only quote, backslash and bytes below 0x20 are escaped; every other byte, including UTF-8 above
// 0x7f, is copied as is, in runs.
void append_escaped(std::string& out, std::string_view s) {
  static constexpr char hex[] = "0123456789abcdef";
  out += '"';
  std::size_t run = 0;  // start of the bytes not yet copied
  for (std::size_t i = 0; i < s.size(); ++i) {
    auto c = static_cast<unsigned char>(s[i]);
    if (c >= 0x20 && c != '"' && c != '\\') continue;
    out.append(s.substr(run, i - run));
    run = i + 1;
    switch (c) {
      case '"': out += "\\\""; break;
      case '\\': out += "\\\\"; break;
      case '\b': out += "\\b"; break;
      case '\f': out += "\\f"; break;
      case '\n': out += "\\n"; break;
      case '\r': out += "\\r"; break;
      case '\t': out += "\\t"; break;
      default:
        out += "\\u00";
        out += hex[c >> 4];
        out += hex[c & 0xf];
    }
  }
  out.append(s.substr(run));
  out += '"';
}

}  // namespace

void Writer::newline_indent() {
  out_ += '\n';
  // Two spaces per open container; end_object and end_array call this after popping, so the
  // bracket lines up with its opener.
  out_.append(2 * has_value_.size(), ' ');
}

// At top level nothing is written; inside a container a comma precedes every value but the first.
void Writer::separate() {
  if (has_value_.empty()) return;
  if (has_value_.back()) out_ += ',';
  has_value_.back() = true;
  if (pretty_) newline_indent();
}

void Writer::null() { out_ += "null"; }
void Writer::boolean(bool v) { out_ += v ? "true" : "false"; }
void Writer::unsigned_integer(std::uint64_t v) { out_ += std::to_string(v); }
void Writer::signed_integer(std::int64_t v) { out_ += std::to_string(v); }

void Writer::floating(double v) {
  // JSON has no NaN or infinity, so these are written as null.
  if (!std::isfinite(v)) {
    null();
    return;
  }
  char buf[64];
  // to_chars without a format gives the shortest text that reads back to the same double.
  auto res = std::to_chars(buf, buf + sizeof buf, v);
  std::string_view t(buf, static_cast<std::size_t>(res.ptr - buf));
  out_ += t;
  // Keep it a float when read back.
  if (t.find_first_of(".e") == std::string_view::npos) out_ += ".0";
}

void Writer::string(std::string_view v) { append_escaped(out_, v); }

void Writer::begin_object() {
  out_ += '{';
  // false means the container holds no value yet.
  has_value_.push_back(false);
}

// Keys take the separator, so the value written after a key needs no element() call.
void Writer::key(std::string_view k) {
  separate();
  append_escaped(out_, k);
  out_ += pretty_ ? ": " : ":";
}

void Writer::end_object() {
  bool any = has_value_.back();
  has_value_.pop_back();
  // An empty container closes on the same line, as {} or [].
  if (pretty_ && any) newline_indent();
  out_ += '}';
}

void Writer::begin_array() {
  out_ += '[';
  has_value_.push_back(false);
}

// Must come before each array value so commas and indentation are written.
void Writer::element() { separate(); }

void Writer::end_array() {
  bool any = has_value_.back();
  has_value_.pop_back();
  if (pretty_ && any) newline_indent();
  out_ += ']';
}

void Writer::value(const Value& v) {
  switch (v.kind) {
    case Value::Kind::null: null(); break;
    case Value::Kind::boolean: boolean(v.bool_value); break;
    case Value::Kind::unsigned_integer: unsigned_integer(v.uint_value); break;
    case Value::Kind::signed_integer: signed_integer(v.int_value); break;
    case Value::Kind::floating: floating(v.float_value); break;
    case Value::Kind::string: string(v.text); break;
    case Value::Kind::array:
      begin_array();
      for (const auto& item : v.items) {
        element();
        value(item);
      }
      end_array();
      break;
    case Value::Kind::object:
      begin_object();
      for (const auto& m : v.members) {
        key(m.key);
        value(m.value);
      }
      end_object();
      break;
  }
}

}  // namespace tavra::json::detail
