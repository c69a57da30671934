#include "app/destination.hpp"

#include <cstddef>

#include "tavra/white_space.hpp"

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

void append_part(std::string& path, std::string_view part) {
  if (!path.empty() && path.back() != '/') path += '/';
  path += part;
}

}  // namespace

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
  if (name.empty()) return "unnamed";
  return std::string(name);
}

tl::expected<std::string, std::string> checkout_destination(std::string_view build_root, std::string_view game,
                                                            std::string_view platform, std::string_view name) {
  const std::string_view root = trim_white_space(build_root);
  if (root.empty()) return tl::unexpected(std::string("choose a build root first"));
  std::string path(root);
  append_part(path, sanitize_folder_name(game));
  append_part(path, sanitize_folder_name(platform));
  constexpr std::string_view pinned = "build:";
  if (name.starts_with(pinned)) {
    std::string_view id = name.substr(pinned.size());
    if (id.size() > 8) {
      std::size_t cut = 8;
      // Never split a character: cut before the one the eighth byte falls inside.
      while (cut > 0 && is_continuation(static_cast<unsigned char>(id[cut]))) --cut;
      id = id.substr(0, cut);
    }
    append_part(path, "builds");
    append_part(path, sanitize_folder_name(id));
  } else {
    append_part(path, sanitize_folder_name(name));
  }
  return path;
}

}  // namespace tavra::desktop
