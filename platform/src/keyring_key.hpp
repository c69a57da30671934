#pragma once
// The application's token key, kept as an item of the user's Secret Service keyring.

#include <filesystem>
#include <string>
#include <vector>

#include "tavra/base/io_error.hpp"

namespace tavra::platform::detail {

struct KeyringKeys {
  // Every readable key item of ours, oldest first. Items are never replaced, so a token
  // protected by any of them stays recoverable.
  std::vector<std::string> keys;
  // An item of ours, or the default collection, is locked: a lookup there finds nothing
  // without an error, so this is what tells a locked keyring from a missing key.
  bool locked = false;
};

// The key items as they stand; fails with "no Secret Service keyring is reachable on this
// desktop ({the service's own text})" when it is unreachable.
IoResult<KeyringKeys> read_token_keys();

// The key that new protections use: the oldest item of ours, or a fresh random one stored
// into the default collection. Creation happens while holding `lock_file` (flock), and the
// key is read back from the keyring after storing, so processes starting together agree.
IoResult<std::string> key_for_protecting(const std::filesystem::path& lock_file);

// The text of a locked-keyring failure.
extern const char* const kKeyringLockedMessage;

}  // namespace tavra::platform::detail
