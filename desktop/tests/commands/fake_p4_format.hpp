#pragma once
// The line format shared by the fake `p4` and the tests that drive it: fields separated by
// tabs, each field escaped (\\, \t, \n, \r and \xHH for other control bytes), so that any
// argument or output fits on one line.
//
// Scenario file (TAVRA_FAKE_P4_SCENARIO), one rule a line:
//   <exit code, or "hang"> <filler bytes> <stdout> <stderr> <arg>...
// The first rule whose arguments equal the run's answers it: `filler bytes` of filler lines
// on both streams first (interleaved, so a reader that drains one stream at a time stalls),
// then stdout and stderr, then the exit, or a wait that never ends. A run without a rule
// exits 1 with a note on stderr.
// Log file (TAVRA_FAKE_P4_LOG): each run appends one line, its arguments.

#include <cstdio>
#include <string>
#include <string_view>
#include <vector>

namespace tavra::desktop::testing {

inline std::string escape_field(std::string_view text) {
  std::string out;
  for (char c : text) {
    const auto b = static_cast<unsigned char>(c);
    if (c == '\\') {
      out += "\\\\";
    } else if (c == '\t') {
      out += "\\t";
    } else if (c == '\n') {
      out += "\\n";
    } else if (c == '\r') {
      out += "\\r";
    } else if (b < 0x20 || b == 0x7f) {
      char hex[5];
      std::snprintf(hex, sizeof hex, "\\x%02x", b);
      out += hex;
    } else {
      out += c;
    }
  }
  return out;
}

inline int hex_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return 0;
}

inline std::string unescape_field(std::string_view text) {
  std::string out;
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] != '\\' || i + 1 == text.size()) {
      out += text[i];
      continue;
    }
    const char e = text[++i];
    if (e == 't') {
      out += '\t';
    } else if (e == 'n') {
      out += '\n';
    } else if (e == 'r') {
      out += '\r';
    } else if (e == 'x' && i + 2 < text.size()) {
      out += static_cast<char>(hex_value(text[i + 1]) * 16 + hex_value(text[i + 2]));
      i += 2;
    } else {
      out += e;
    }
  }
  return out;
}

inline std::string join_fields(const std::vector<std::string>& fields) {
  std::string line;
  for (std::size_t i = 0; i < fields.size(); ++i) {
    if (i > 0) line += '\t';
    line += escape_field(fields[i]);
  }
  return line;
}

inline std::vector<std::string> split_fields(std::string_view line) {
  std::vector<std::string> fields;
  if (line.empty()) return fields;
  for (;;) {
    const std::size_t tab = line.find('\t');
    fields.push_back(unescape_field(line.substr(0, tab)));
    if (tab == std::string_view::npos) break;
    line.remove_prefix(tab + 1);
  }
  return fields;
}

}  // namespace tavra::desktop::testing
