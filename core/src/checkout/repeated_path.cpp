// Two entries with one path would be written by two workers at once, and a path that is a file
// to one entry and a folder to another cannot be written at all. Only exact repeats are
// caught here, cheaply and before anything is written; names that the file system itself maps
// to one file (a case-insensitive or normalising mount) are caught while the swap folder is
// written, where every file is created new.

#include <string>
#include <string_view>
#include <unordered_map>

#include "materialize.hpp"
#include "tavra/checkout.hpp"

namespace tavra {

std::optional<std::string> repeated_path_error(std::span<const FileEntry> files) {
  constexpr std::size_t kMarker = static_cast<std::size_t>(-1);
  std::unordered_map<std::string_view, std::size_t> seen;
  seen.reserve(files.size() + 1);
  // The checkout writes its marker last, beside the build's files.
  seen.emplace(kCheckoutMarkerFile, kMarker);
  for (std::size_t i = 0; i < files.size(); ++i) {
    auto [it, fresh] = seen.try_emplace(files[i].path, i);
    if (fresh) continue;
    if (it->second == kMarker) return "manifest names one file twice: " + files[i].path + " and the checkout marker";
    return "manifest names one file twice: " + files[i].path;
  }
  // A file that another entry needs as a folder: writing would fail midway on the one the
  // workers reach second.
  for (const FileEntry& entry : files) {
    const std::string_view path = entry.path;
    for (std::size_t slash = path.find('/'); slash != std::string_view::npos; slash = path.find('/', slash + 1)) {
      const std::string_view above = path.substr(0, slash);
      if (seen.contains(above)) return "manifest path is both a file and a folder: " + std::string(above);
    }
  }
  return std::nullopt;
}

}  // namespace tavra
