/*
 * Packs and unpacks 16-, 32- and 64-bit unsigned integers at a byte pointer, lowest byte first,
 * using shifts so the bytes come out the same on any machine order.
 */
#pragma once
// Little-endian integers in byte buffers, independent of the machine's own order.

#include <cstdint>

namespace tavra {

inline void put_le16(std::uint8_t* p, std::uint16_t v) {
  p[0] = static_cast<std::uint8_t>(v);
  p[1] = static_cast<std::uint8_t>(v >> 8);
}

inline void put_le32(std::uint8_t* p, std::uint32_t v) {
  for (int i = 0; i < 4; ++i) p[i] = static_cast<std::uint8_t>(v >> (8 * i));
}

inline void put_le64(std::uint8_t* p, std::uint64_t v) {
  for (int i = 0; i < 8; ++i) p[i] = static_cast<std::uint8_t>(v >> (8 * i));
}

inline std::uint16_t get_le16(const std::uint8_t* p) { return static_cast<std::uint16_t>(p[0] | p[1] << 8); }

inline std::uint32_t get_le32(const std::uint8_t* p) {
  std::uint32_t v = 0;
  // Reads from the last byte down, shifting earlier ones up: bytes 01 02 03 04 give 0x04030201.
  for (int i = 3; i >= 0; --i) v = v << 8 | p[i];
  return v;
}

inline std::uint64_t get_le64(const std::uint8_t* p) {
  std::uint64_t v = 0;
  for (int i = 7; i >= 0; --i) v = v << 8 | p[i];
  return v;
}

}  // namespace tavra
