// The FastCDC gear tables. The standard one is derived from MD5 rather than pasted, so a
// typo cannot silently change every chunk boundary.

#include <cstdio>
#include <cstdlib>

#include <openssl/evp.h>

#include "tavra/fastcdc.hpp"

namespace tavra {
namespace {

std::uint64_t md5_prefix_of_repeated(std::uint8_t value) {
  std::array<std::uint8_t, 64> input;
  input.fill(value);
  std::array<unsigned char, EVP_MAX_MD_SIZE> digest{};
  unsigned int digest_len = 0;
  if (EVP_Digest(input.data(), input.size(), digest.data(), &digest_len, EVP_md5(), nullptr) != 1 ||
      digest_len < 8) {
    // Without the table every boundary would be wrong; no caller could recover from that.
    std::fputs("tavra: MD5 unavailable, cannot build the FastCDC gear table\n", stderr);
    std::abort();
  }
  std::uint64_t v = 0;
  for (int i = 0; i < 8; ++i) v = (v << 8) | digest[static_cast<std::size_t>(i)];
  return v;
}

GearTable build_standard_table() {
  GearTable t;
  for (std::size_t i = 0; i < 256; ++i) {
    t.gear[i] = md5_prefix_of_repeated(static_cast<std::uint8_t>(i));
    t.gear_ls[i] = t.gear[i] << 1;
  }
  return t;
}

}  // namespace

const GearTable& standard_gear_table() {
  static const GearTable table = build_standard_table();
  return table;
}

GearTable seeded_gear_table(std::uint64_t seed) {
  GearTable t = standard_gear_table();
  for (std::size_t i = 0; i < 256; ++i) {
    t.gear[i] ^= seed;
    t.gear_ls[i] ^= seed << 1;
  }
  return t;
}

}  // namespace tavra
