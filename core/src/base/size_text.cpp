#include "tavra/base/size_text.hpp"

#include <charconv>

namespace tavra {

namespace {

// to_chars rounds the exact binary value to nearest, ties to even, and never looks at the
// locale (GTK sets LC_NUMERIC from the user's environment, printf would follow it).
std::string fixed(double value, int decimals, const char* unit) {
  char buf[64];
  const auto res = std::to_chars(buf, buf + sizeof buf, value, std::chars_format::fixed, decimals);
  return std::string(buf, res.ptr) + unit;
}

}  // namespace

std::string fmt_bytes(std::uint64_t n) {
  constexpr std::uint64_t kKiB = 1024;
  constexpr std::uint64_t kMiB = kKiB * 1024;
  constexpr std::uint64_t kGiB = kMiB * 1024;
  if (n < kKiB) return std::to_string(n) + " B";
  const double v = static_cast<double>(n);
  if (n < kMiB) return fixed(v / static_cast<double>(kKiB), 1, " KiB");
  if (n < kGiB) return fixed(v / static_cast<double>(kMiB), 1, " MiB");
  return fixed(v / static_cast<double>(kGiB), 2, " GiB");
}

}  // namespace tavra
