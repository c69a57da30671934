#pragma once
// Trimming of typed and received text.

#include <string_view>

namespace tavra {

// The text without its leading and trailing characters that have the Unicode White_Space
// property; nothing inside is touched. A view into `text`. Thread-safe.
std::string_view trim_white_space(std::string_view text);

}  // namespace tavra
