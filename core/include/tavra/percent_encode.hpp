#pragma once
// Percent-encoding of query keys, query values and stream names in paths.

#include <string>
#include <string_view>

namespace tavra {

// Keeps ASCII letters, digits and ! ( ) * - . _ ~; every other byte becomes "%XX" (upper-case hex).
std::string percent_encode(std::string_view text);

}  // namespace tavra
