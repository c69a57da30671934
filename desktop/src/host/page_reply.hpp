#pragma once
// What the page's own scheme answers for a request path: status, type, policy and body.

#include <string>
#include <string_view>

#include "host/embedded_asset.hpp"

namespace tavra::desktop {

// The policy sent with every reply. The style nonce is deliberately not listed: a policy that
// names a nonce ignores 'unsafe-inline', which would block the page's style attributes.
inline constexpr std::string_view kContentSecurityPolicy =
    "default-src 'self'; style-src 'self' 'unsafe-inline'";

// Written by the page as the value of its style block's nonce attribute; replaced in every
// HTML reply with a fresh value.
inline constexpr std::string_view kStyleNoncePlaceholder = "__TAVRA_STYLE_NONCE__";

struct PageReply {
  int status = 200;                // 200, 404, or 500 for a damaged asset
  std::string reason;              // "OK", "Not Found", "Internal Server Error"
  std::string content_type;
  std::string body;
};

// The reply for `path`: the embedded file decompressed (HTML with every nonce placeholder
// replaced by `nonce`), or 404 with a short text body for a path the table lacks.
// Thread-safe.
PageReply page_reply(AssetTable table, std::string_view path, std::string_view nonce);

// 16 bytes from the system's random source (platform::random_bytes) as base64 (24
// characters). Falls back to a clock-and-address mix only when the random source fails.
// Thread-safe.
std::string fresh_nonce();

}  // namespace tavra::desktop
