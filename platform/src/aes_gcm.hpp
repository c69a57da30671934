#pragma once
// AES-256-GCM sealing of short secrets with OpenSSL's libcrypto.

#include <optional>
#include <string>
#include <string_view>

#include "tavra/base/io_error.hpp"

namespace tavra::platform::detail {

inline constexpr std::size_t kAesKeyBytes = 32;
inline constexpr std::size_t kGcmNonceBytes = 12;
inline constexpr std::size_t kGcmTagBytes = 16;

// 32 bytes from the system's random source.
IoResult<std::string> random_key();
// nonce || ciphertext || tag, with a fresh random nonce; `aad` is authenticated, not stored.
IoResult<std::string> gcm_seal(std::string_view key, std::string_view plaintext, std::string_view aad);
// The plaintext, or none when the box is malformed or fails authentication under `key`.
std::optional<std::string> gcm_open(std::string_view key, std::string_view box, std::string_view aad);

}  // namespace tavra::platform::detail
