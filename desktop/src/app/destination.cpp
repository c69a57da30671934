#include "app/destination.hpp"

#include <cstddef>
#include <filesystem>
#include <optional>
#include <string>
#include <system_error>
#include <vector>

#include "tavra/base/utf8.hpp"
#include "tavra/text_rule.hpp"
#include "tavra/base/white_space.hpp"

namespace tavra::desktop {

namespace {

bool keeps(unsigned char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' || c == '.' ||
         c == '_';
}

bool is_continuation(unsigned char c) { return (c & 0xc0) == 0x80; }

std::string_view strip(std::string_view s, char c) {
  while (!s.empty() && s.front() == c) s.remove_prefix(1);
  while (!s.empty() && s.back() == c) s.remove_suffix(1);
  return s;
}

bool is_dot_name(std::string_view part) { return part == "." || part == ".."; }

// Appends one folder name; "." or ".." would put the checkout beside or above its place.
tl::expected<void, std::string> append_part(std::string& path, std::string_view part) {
  if (part.empty() || is_dot_name(part)) {
    return tl::unexpected("invalid checkout folder name: " + std::string(part));
  }
  if (!path.empty() && path.back() != '/') path += '/';
  path += part;
  return {};
}

// The root made absolute against the current folder by joining, as settings.json stores it.
tl::expected<std::string, std::string> absolute_root(std::string_view root) {
  if (root.front() == '/') return std::string(root);
  std::error_code ec;
  const std::filesystem::path cwd = std::filesystem::current_path(ec);
  if (ec) return tl::unexpected("current folder unavailable: " + ec.message());
  // The path goes to the page and into desktop.json as text.
  if (!is_valid_utf8(cwd.native())) return tl::unexpected(std::string("current folder is not valid UTF-8"));
  std::string path = cwd.native();
  if (path.back() != '/') path += '/';
  path += root;
  return path;
}

std::optional<std::string> too_long(std::string_view what, std::size_t size, std::size_t limit) {
  if (size <= limit) return std::nullopt;
  return std::string(what) + " is longer than " + std::to_string(limit) + " bytes";
}

}  // namespace

std::optional<std::string> checkout_text_error(std::string_view platform, std::string_view name) {
  if (auto broken = text_rule_error("platform", platform, max_build_field_bytes)) return broken;
  if (name.starts_with(kPinnedPrefix)) return std::nullopt;
  return text_rule_error("stream name", name, max_build_field_bytes);
}

std::optional<std::string> checkout_names_error(std::string_view game, std::string_view platform,
                                                std::string_view name) {
  if (auto broken = checkout_text_error(platform, name)) return broken;
  const std::string game_folder = sanitize_folder_name(game);
  if (auto long_name = too_long("game folder name", game_folder.size(), max_folder_name_bytes)) return long_name;
  const std::string platform_folder = sanitize_folder_name(platform);
  if (auto long_name = too_long("platform folder name", platform_folder.size(), max_folder_name_bytes)) {
    return long_name;
  }
  // A pinned copy's folder is at most 8 bytes.
  if (name.starts_with(kPinnedPrefix)) return std::nullopt;
  return too_long("stream folder name", sanitize_folder_name(name).size(), max_checkout_folder_name_bytes);
}

std::string sanitize_folder_name(std::string_view text) {
  const std::string_view trimmed = trim_white_space(text);
  std::string out;
  out.reserve(trimmed.size());
  for (std::size_t i = 0; i < trimmed.size(); ++i) {
    const auto c = static_cast<unsigned char>(trimmed[i]);
    if (keeps(c)) {
      out += static_cast<char>(c);
    } else if (c < 0x80 || !is_continuation(c)) {
      // One "_" per character: the continuation bytes of a multi-byte one add nothing.
      out += '_';
    }
  }
  std::string_view name = strip(strip(out, '.'), '_');
  // "_._" strips to "."; a folder named "." or ".." would be no folder of its own.
  if (name.empty() || is_dot_name(name)) return "unnamed";
  return std::string(name);
}

tl::expected<std::string, std::string> checkout_destination(std::string_view build_root, std::string_view game,
                                                            std::string_view platform, std::string_view name) {
  const std::string_view root = trim_white_space(build_root);
  if (root.empty()) return tl::unexpected(std::string("choose a build root first"));
  if (auto refused = checkout_names_error(game, platform, name)) return tl::unexpected(std::move(*refused));
  auto absolute = absolute_root(root);
  if (!absolute) return tl::unexpected(std::move(absolute.error()));
  std::string path = std::move(*absolute);
  std::vector<std::string> parts = {sanitize_folder_name(game), sanitize_folder_name(platform)};
  if (name.starts_with(kPinnedPrefix)) {
    std::string_view id = name.substr(kPinnedPrefix.size());
    if (id.size() > 8) {
      std::size_t cut = 8;
      // Never split a character: cut before the one the eighth byte falls inside.
      while (cut > 0 && is_continuation(static_cast<unsigned char>(id[cut]))) --cut;
      id = id.substr(0, cut);
    }
    parts.push_back("builds");
    parts.push_back(sanitize_folder_name(id));
  } else {
    parts.push_back(sanitize_folder_name(name));
  }
  for (const std::string& part : parts) {
    if (auto ok = append_part(path, part); !ok) return tl::unexpected(std::move(ok.error()));
  }
  // The swap folder beside the checkout is the longest path made by name.
  if (auto long_path = too_long("checkout folder path", path.size(), max_checkout_path_bytes)) {
    return tl::unexpected(std::move(*long_path));
  }
  return path;
}

}  // namespace tavra::desktop
