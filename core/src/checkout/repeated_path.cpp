// Two entries that name one file would be written by two workers at once. A file system
// that ignores letter case (the one our users' checkouts live on) sees "A.txt" and "a.txt"
// as one file too, so names are compared case-folded everywhere: a build checks out the
// same way on every machine.

#include <locale.h>
#include <wctype.h>

#include <cstdint>
#include <string>
#include <string_view>
#include <unordered_map>

#include "tavra/checkout.hpp"

namespace tavra {

namespace {

// The C.UTF-8 character classes, for Unicode case mapping independent of the process locale.
// Created once and never changed; null when the system lacks it (ASCII folding then).
locale_t utf8_ctype() {
  static const locale_t loc = newlocale(LC_CTYPE_MASK, "C.UTF-8", static_cast<locale_t>(nullptr));
  return loc;
}

void append_utf8(std::string& out, char32_t cp) {
  if (cp < 0x80) {
    out += static_cast<char>(cp);
  } else if (cp < 0x800) {
    out += static_cast<char>(0xC0 | (cp >> 6));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  } else if (cp < 0x10000) {
    out += static_cast<char>(0xE0 | (cp >> 12));
    out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  } else {
    out += static_cast<char>(0xF0 | (cp >> 18));
    out += static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
    out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  }
}

char32_t upper(char32_t cp, locale_t loc) {
  if (cp < 0x80) return (cp >= 'a' && cp <= 'z') ? cp - 'a' + 'A' : cp;
  if (loc == nullptr) return cp;
  return static_cast<char32_t>(towupper_l(static_cast<wint_t>(cp), loc));
}

// The path with every character upper-cased. Manifest paths are valid UTF-8 (the parser
// checks); a stray byte that is not is kept as it is.
std::string fold_key(std::string_view path, locale_t loc) {
  std::string out;
  out.reserve(path.size());
  std::size_t i = 0;
  while (i < path.size()) {
    const auto b = static_cast<std::uint8_t>(path[i]);
    std::size_t len = b < 0x80 ? 1 : (b >> 5) == 0x6 ? 2 : (b >> 4) == 0xE ? 3 : (b >> 3) == 0x1E ? 4 : 0;
    if (len == 0 || i + len > path.size()) {
      out += path[i++];
      continue;
    }
    char32_t cp = len == 1 ? b : len == 2 ? (b & 0x1F) : len == 3 ? (b & 0x0F) : (b & 0x07);
    for (std::size_t k = 1; k < len; ++k) cp = (cp << 6) | (static_cast<std::uint8_t>(path[i + k]) & 0x3F);
    append_utf8(out, upper(cp, loc));
    i += len;
  }
  return out;
}

}  // namespace

std::optional<std::string> repeated_path_error(std::span<const FileEntry> files) {
  const locale_t loc = utf8_ctype();
  constexpr std::size_t kMarker = static_cast<std::size_t>(-1);
  std::unordered_map<std::string, std::size_t> seen;
  seen.reserve(files.size() + 1);
  // The checkout writes its marker last, over a build file of that name.
  seen.emplace(fold_key(kCheckoutMarkerFile, loc), kMarker);
  for (std::size_t i = 0; i < files.size(); ++i) {
    auto [it, fresh] = seen.try_emplace(fold_key(files[i].path, loc), i);
    if (fresh) continue;
    const std::string& again = files[i].path;
    if (it->second == kMarker) return "manifest names one file twice: " + again + " and the checkout marker";
    const std::string& first = files[it->second].path;
    std::string names = first == again ? first : first + " and " + again;
    return "manifest names one file twice: " + names;
  }
  return std::nullopt;
}

}  // namespace tavra
