#pragma once
// ContentId: the first 16 bytes of the BLAKE3 hash of a chunk or of an encoded manifest.

#include <array>
#include <cstdint>
#include <cstring>
#include <functional>
#include <span>
#include <string>
#include <string_view>

#include <tl/expected.hpp>

namespace tavra {

struct ContentId {
  std::array<std::uint8_t, 16> bytes{};

  friend bool operator==(const ContentId&, const ContentId&) = default;
  friend auto operator<=>(const ContentId&, const ContentId&) = default;
};

// The identifier of `data`: BLAKE3, first 16 bytes. Part of the hash module (tavra_hash);
// the type and its hex form need nothing but the base module.
ContentId content_id_of(std::span<const std::uint8_t> data);

// The identifier a whole BLAKE3 digest (a Blake3Digest) stands for: its first 16 bytes.
ContentId content_id_of_digest(const std::array<std::uint8_t, 32>& digest);

// 32 lower-case hex characters, first byte first.
std::string id_to_hex(const ContentId& id);

// Parses 32 hex characters (either case). The error is a plain text that callers prefix.
tl::expected<ContentId, std::string> id_from_hex(std::string_view text);

}  // namespace tavra

template <>
struct std::hash<tavra::ContentId> {
  std::size_t operator()(const tavra::ContentId& id) const noexcept {
    // The bytes are already a cryptographic hash: any 8 of them are well spread.
    std::size_t h;
    std::memcpy(&h, id.bytes.data(), sizeof h);
    return h;
  }
};
