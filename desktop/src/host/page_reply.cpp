#include "host/page_reply.hpp"

#include <sys/random.h>

#include <array>
#include <chrono>
#include <cstdint>
#include <cstring>

namespace tavra::desktop {

namespace {

std::string replace_all(std::string text, std::string_view from, std::string_view to) {
  for (std::size_t at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size())) {
    text.replace(at, from.size(), to);
  }
  return text;
}

bool is_html(std::string_view content_type) { return content_type.starts_with("text/html"); }

std::string base64(const unsigned char* data, std::size_t size) {
  static constexpr char kDigits[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  std::string out;
  for (std::size_t i = 0; i < size; i += 3) {
    const std::uint32_t chunk = (std::uint32_t{data[i]} << 16) |
                                (i + 1 < size ? std::uint32_t{data[i + 1]} << 8 : 0) |
                                (i + 2 < size ? std::uint32_t{data[i + 2]} : 0);
    out += kDigits[(chunk >> 18) & 63];
    out += kDigits[(chunk >> 12) & 63];
    out += i + 1 < size ? kDigits[(chunk >> 6) & 63] : '=';
    out += i + 2 < size ? kDigits[chunk & 63] : '=';
  }
  return out;
}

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
  std::array<unsigned char, 16> bytes{};
  std::size_t filled = 0;
  while (filled < bytes.size()) {
    const ssize_t got = getrandom(bytes.data() + filled, bytes.size() - filled, 0);
    if (got <= 0) break;
    filled += static_cast<std::size_t>(got);
  }
  if (filled < bytes.size()) {
    // Not a secret: the nonce only has to differ between loads.
    const auto now = std::chrono::steady_clock::now().time_since_epoch().count();
    static int salt;
    const auto mix = static_cast<std::uint64_t>(now) ^ reinterpret_cast<std::uintptr_t>(&salt);
    std::memcpy(bytes.data(), &mix, sizeof mix);
  }
  return base64(bytes.data(), bytes.size());
}

}  // namespace tavra::desktop
