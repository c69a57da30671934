/*
 * Builds the scheme's reply from the embedded asset table in three steps: lookup, decompression,
 * then nonce substitution in HTML only. A failed lookup gives a 404 plain-text reply and failed
 * decompression a 500. fresh_nonce supplies the value that replaces the placeholder.
 */
#include "host/page_reply.hpp"

#include <chrono>
#include <cstdint>
#include <cstring>

#include "tavra/platform/base64.hpp"
#include "tavra/platform/random_bytes.hpp"

namespace tavra::desktop {

namespace {

std::string replace_all(std::string text, std::string_view from, std::string_view to) {
  // The search resumes after the inserted text, so a `to` that contains `from` is not replaced
  // again.
  for (std::size_t at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size())) {
    text.replace(at, from.size(), to);
  }
  return text;
}

// A prefix match, so "text/html; charset=utf-8" also counts as HTML.
bool is_html(std::string_view content_type) { return content_type.starts_with("text/html"); }

}  // namespace

PageReply page_reply(AssetTable table, std::string_view path, std::string_view nonce) {
  const EmbeddedAsset* asset = find_asset(table, path);
  if (asset == nullptr) {
    return {404, "Not Found", "text/plain; charset=utf-8", "not found"};
  }
  auto bytes = decompress_asset(*asset);
  if (!bytes) {
    return {500, "Internal Server Error", "text/plain; charset=utf-8", bytes.error()};
  }
  std::string body = is_html(asset->content_type)
                         ? replace_all(std::move(*bytes), kStyleNoncePlaceholder, nonce)
                         : std::move(*bytes);
  return {200, "OK", std::string(asset->content_type), std::move(body)};
}

std::string fresh_nonce() {
  auto bytes = platform::random_bytes(16);
  if (!bytes) {
    // Not a secret: the nonce only has to differ between loads.
    const auto now = std::chrono::steady_clock::now().time_since_epoch().count();
    static int salt;
    // Mixes monotonic clock ticks with a static address; only the first eight of the 16 bytes
    // carry the mix.
    const auto mix = static_cast<std::uint64_t>(now) ^ reinterpret_cast<std::uintptr_t>(&salt);
    bytes = std::string(16, '\0');
    std::memcpy(bytes->data(), &mix, sizeof mix);
  }
  return platform::base64_encode(*bytes);
}

}  // namespace tavra::desktop
