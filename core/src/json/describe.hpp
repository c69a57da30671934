#pragma once
// How the reader names a value it did not expect ("string \"abc\"", "floating point `1.5`").

#include <string>
#include <string_view>

namespace tavra::json::detail {

// `string "..."` with quotes, backslashes and control characters escaped; `text` is valid UTF-8.
std::string describe_string(std::string_view text);

// A float the way the messages show it: shortest round-trip digits in plain decimal notation,
// with ".0" added when there is no fractional part ("1.5", "-0.0", "100000000000000000000.0").
std::string float_text(double v);

}  // namespace tavra::json::detail
