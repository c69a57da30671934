#pragma once
// Keeping the saved access token unreadable at rest.
//
// A random 256-bit key lives as one item of this application in the user's Secret Service
// keyring; the token is sealed with it using AES-256-GCM, and the stored text is
// `protected_token_prefix` followed by base64 of nonce, ciphertext and tag.

#include <filesystem>
#include <string>
#include <string_view>

#include "tavra/base/io_error.hpp"

namespace tavra::platform {

// Marks a stored value as protected; a value without it is a token in clear text.
inline constexpr std::string_view protected_token_prefix = "tavra-protected:v1:";

// True when `stored` carries the protected prefix.
bool is_protected_token(std::string_view stored);

// The protected text for `token`. Creates the keyring key on first use, holding `lock_file`
// meanwhile so that two processes never end up with different keys. Fails with "no Secret
// Service keyring is reachable on this desktop ({the service's own text})" when none answers,
// and with a message of its own when the keyring is locked.
IoResult<std::string> protect_token(std::string_view token, const std::filesystem::path& lock_file);

// The clear token for a stored value. A value without the prefix is returned unchanged.
// Fails when the service is unreachable, the keyring is locked, the key is missing, or the
// value is damaged or was sealed by a key this keyring does not hold.
IoResult<std::string> unprotect_token(std::string_view stored);

}  // namespace tavra::platform
