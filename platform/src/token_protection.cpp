/*
 * Seals saved tokens with the keyring's key and stores them as the version prefix followed by
 * base64 of the sealed box. Unprotecting reverses this, tries every keyring key, and returns
 * values without the prefix unchanged.
 */
#include "tavra/platform/token_protection.hpp"

#include <openssl/crypto.h>

#include <optional>

#include "aes_gcm.hpp"
#include "keyring_key.hpp"
#include "tavra/base/io_error.hpp"
#include "tavra/platform/base64.hpp"

namespace tavra::platform {

// A value shorter than the prefix compares its whole text and so never matches.
bool is_protected_token(std::string_view stored) { return stored.substr(0, protected_token_prefix.size()) == protected_token_prefix; }

IoResult<std::string> protect_token(std::string_view token, const std::filesystem::path& lock_file) {
  IoResult<std::string> key = detail::key_for_protecting(lock_file);
  if (!key) return fail(key.error());
  // The prefix is authenticated too, so a value cannot be relabelled as another version.
  IoResult<std::string> box = detail::gcm_seal(*key, token, protected_token_prefix);
  OPENSSL_cleanse(key->data(), key->size());
  if (!box) return fail(box.error());
  return std::string(protected_token_prefix) + base64_encode(*box);
}

IoResult<std::string> unprotect_token(std::string_view stored) {
  if (!is_protected_token(stored)) return std::string(stored);
  std::optional<std::string> box = base64_decode(stored.substr(protected_token_prefix.size()));
  if (!box) return fail(io_other("the saved token is damaged"));
  IoResult<detail::KeyringKeys> keys = detail::read_token_keys();
  if (!keys) return fail(keys.error());
  std::optional<std::string> clear;
  // Keys are tried oldest first until one opens the box, and every key is wiped afterwards,
  // untried ones included.
  for (std::string& key : keys->keys) {
    if (!clear) clear = detail::gcm_open(key, *box, protected_token_prefix);
    OPENSSL_cleanse(key.data(), key.size());
  }
  if (clear) return std::move(*clear);
  // When no key opened the box, a locked keyring is reported first, since a locked item may hold
  // the right key.
  if (keys->locked) return fail(io_other(detail::kKeyringLockedMessage));
  if (keys->keys.empty()) return fail(io_other("the keyring holds no key for the saved token"));
  return fail(io_other("the saved token cannot be decrypted with the keyring's key"));
}

}  // namespace tavra::platform
