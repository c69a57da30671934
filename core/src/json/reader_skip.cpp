// Skipping an unknown key's value: checked for well-formedness, without recursion, so any depth
// costs only one byte of stack per open container.

#include <vector>

#include "number.hpp"
#include "tavra/json.hpp"

namespace tavra::json::detail {

Status Reader::skip_value() {
  std::vector<char> open;  // '[' or '{' per open container
  // After "{" or ",": a key and its colon.
  auto key_and_colon = [&]() -> Status {
    int c = peek_ws();
    if (c == -1) return tl::unexpected(peek_error("EOF while parsing an object"));
    if (c != '"') return tl::unexpected(peek_error("key must be a string"));
    ++pos_;
    if (auto s = parse_string_body(scratch_, false); !s) return s;
    return parse_colon();
  };
  for (;;) {
    // One value; containers are opened here and closed below.
    int c = peek_ws();
    if (c == -1) return tl::unexpected(peek_error("EOF while parsing a value"));
    bool complete = true;
    switch (c) {
      case 'n': ++pos_; if (auto s = parse_ident("ull"); !s) return s; break;
      case 't': ++pos_; if (auto s = parse_ident("rue"); !s) return s; break;
      case 'f': ++pos_; if (auto s = parse_ident("alse"); !s) return s; break;
      case '"': ++pos_; if (auto s = parse_string_body(scratch_, false); !s) return s; break;
      case '[':
      case '{': {
        ++pos_;
        int next = peek_ws();
        char close = c == '[' ? ']' : '}';
        if (next == close) {
          ++pos_;
          break;
        }
        if (next == -1) return tl::unexpected(peek_error(c == '[' ? "EOF while parsing a list" : "EOF while parsing an object"));
        if (c == '{') {
          if (auto s = key_and_colon(); !s) return s;
        }
        open.push_back(static_cast<char>(c));
        complete = false;
        break;
      }
      default: {
        if (c != '-' && (c < '0' || c > '9')) return tl::unexpected(peek_error("expected value"));
        bool negative = c == '-';
        if (negative) ++pos_;
        Number number;
        if (auto s = parse_number(negative, number); !s) return s;
        break;
      }
    }
    if (!complete) continue;
    // A value ended: close containers until one takes a further element.
    for (;;) {
      if (open.empty()) return {};
      const bool list = open.back() == '[';
      int d = peek_ws();
      if (d == ',') {
        ++pos_;
        if (!list) {
          if (auto s = key_and_colon(); !s) return s;
        }
        break;
      }
      if (d == (list ? ']' : '}')) {
        ++pos_;
        open.pop_back();
        continue;
      }
      if (d == -1) return tl::unexpected(peek_error(list ? "EOF while parsing a list" : "EOF while parsing an object"));
      return tl::unexpected(peek_error(list ? "expected `,` or `]`" : "expected `,` or `}`"));
    }
  }
}

}  // namespace tavra::json::detail
