#pragma once
// The size text of user-facing messages ("1.2 KiB", "3.50 GiB").

#include <cstdint>
#include <string>

namespace tavra {

// Below 1024 bytes the count and " B"; below 1 MiB KiB with one decimal; below 1 GiB MiB
// with one decimal; else GiB with two decimals. The unit is chosen before rounding (so
// 1,048,575 gives "1024.0 KiB") and an exact tie rounds to the even digit. Independent of
// the process locale.
std::string fmt_bytes(std::uint64_t n);

}  // namespace tavra
