#pragma once
// UTF-8 checks shared by the manifest parser, the scan and the text taken from outside.

#include <string>
#include <string_view>

namespace tavra {

// Strict UTF-8: no overlong forms, no surrogates, nothing above U+10FFFF.
bool is_valid_utf8(std::string_view bytes);

// The text with every invalid sequence replaced by U+FFFD.
std::string utf8_lossy(std::string_view bytes);

}  // namespace tavra
