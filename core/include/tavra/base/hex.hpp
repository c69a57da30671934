#pragma once
// Hexadecimal digits: the text form of identifiers and digests, and \u escapes in JSON.

#include <cstdint>
#include <span>
#include <string>

namespace tavra {

// The value of one hex digit (either case), or -1 for any other byte.
int hex_value(char c);

// Two lower-case hex characters per byte, first byte first.
std::string to_hex(std::span<const std::uint8_t> bytes);

}  // namespace tavra
