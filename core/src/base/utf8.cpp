#include "tavra/base/utf8.hpp"

#include <cstdint>

namespace tavra {

namespace {

// What a lead byte asks for: how many continuation bytes, and the range the first of them must
// fall in (narrower than 0x80..0xbf where that rules out overlong forms, surrogates and code
// points above U+10FFFF). False for a byte that cannot start a sequence.
bool lead_byte(unsigned char b0, std::size_t& need, unsigned char& lo, unsigned char& hi) {
  lo = 0x80;
  hi = 0xbf;
  if (b0 >= 0xc2 && b0 <= 0xdf) {
    need = 1;
  } else if (b0 >= 0xe0 && b0 <= 0xef) {
    need = 2;
    if (b0 == 0xe0) lo = 0xa0;
    if (b0 == 0xed) hi = 0x9f;
  } else if (b0 >= 0xf0 && b0 <= 0xf4) {
    need = 3;
    if (b0 == 0xf0) lo = 0x90;
    if (b0 == 0xf4) hi = 0x8f;
  } else {
    return false;
  }
  return true;
}

// How many bytes after the lead byte at s[i] continue its sequence correctly.
std::size_t continuation_run(std::string_view s, std::size_t i, std::size_t need, unsigned char lo, unsigned char hi) {
  std::size_t k = 1;
  for (; k <= need && i + k < s.size(); ++k) {
    const auto b = static_cast<unsigned char>(s[i + k]);
    if (b < (k == 1 ? lo : 0x80) || b > (k == 1 ? hi : 0xbf)) break;
  }
  return k - 1;
}

// Length of the valid sequence starting at s[i], or 0 when none starts there.
std::size_t valid_sequence_at(std::string_view s, std::size_t i) {
  const auto b0 = static_cast<unsigned char>(s[i]);
  if (b0 < 0x80) return 1;
  std::size_t need;
  unsigned char lo, hi;
  if (!lead_byte(b0, need, lo, hi)) return 0;
  return continuation_run(s, i, need, lo, hi) == need ? need + 1 : 0;
}

// Length of the maximal prefix of an invalid sequence at s[i] (at least 1), so that a
// truncated sequence is replaced by one U+FFFD.
std::size_t invalid_run_at(std::string_view s, std::size_t i) {
  std::size_t need;
  unsigned char lo, hi;
  if (!lead_byte(static_cast<unsigned char>(s[i]), need, lo, hi)) return 1;
  return 1 + continuation_run(s, i, need, lo, hi);
}

}  // namespace

bool is_valid_utf8(std::string_view bytes) {
  std::size_t i = 0;
  while (i < bytes.size()) {
    // Fast path over ASCII.
    if (static_cast<unsigned char>(bytes[i]) < 0x80) {
      ++i;
      continue;
    }
    const std::size_t n = valid_sequence_at(bytes, i);
    if (n == 0) return false;
    i += n;
  }
  return true;
}

std::string utf8_lossy(std::string_view bytes) {
  std::string out;
  out.reserve(bytes.size());
  std::size_t i = 0;
  while (i < bytes.size()) {
    const std::size_t n = valid_sequence_at(bytes, i);
    if (n > 0) {
      out.append(bytes.substr(i, n));
      i += n;
    } else {
      out.append("\xef\xbf\xbd");
      i += invalid_run_at(bytes, i);
    }
  }
  return out;
}

}  // namespace tavra
