#pragma once
// Standard base64 (RFC 4648, with padding): the protected token's text form, the keyring's
// key item, and the page's style nonce.

#include <optional>
#include <string>
#include <string_view>

namespace tavra::platform {

std::string base64_encode(std::string_view bytes);
// None for anything that is not canonical padded base64.
std::optional<std::string> base64_decode(std::string_view text);

}  // namespace tavra::platform
