/*
 * Reads the free space of the file system that will hold a folder, and checks a fetch's planned
 * writes against it. space_shortfall takes one such reading per write place and adds the two needs
 * when both share a device.
 */
#include "commands/free_space.hpp"

#include <sys/stat.h>
#include <sys/statvfs.h>

#include <cerrno>
#include <cstring>

#include "tavra/base/size_text.hpp"

namespace tavra::desktop {

namespace {

std::string not_readable(const std::filesystem::path& folder, int code) {
  return "could not read the free space of " + folder.string() + ": " + std::strerror(code);
}

}  // namespace

tl::expected<FreeSpace, std::string> free_space(const std::filesystem::path& folder) {
  std::filesystem::path at = folder;
  struct stat st {};
  // Only a missing path climbs: /root/game/new fails with ENOENT, then /root/game is tried. Any
  // other error, or a path with no relative part left, ends the search.
  while (::stat(at.c_str(), &st) != 0) {
    const int code = errno;
    if (code != ENOENT || !at.has_relative_path()) return tl::unexpected(not_readable(folder, code));
    at = at.parent_path();
    // A bare relative name such as "new" has an empty parent, so "." keeps the search in the
    // working folder.
    if (at.empty()) at = ".";
  }
  struct statvfs fs {};
  if (::statvfs(at.c_str(), &fs) != 0) return tl::unexpected(not_readable(folder, errno));
  // f_bavail leaves out blocks reserved for privileged users; multiplying it by the fragment size
  // gives bytes.
  return FreeSpace{static_cast<std::uint64_t>(st.st_dev),
                   static_cast<std::uint64_t>(fs.f_bavail) * static_cast<std::uint64_t>(fs.f_frsize)};
}

std::optional<std::string> space_shortfall(const SpaceNeed& checkout, const SpaceNeed& store) {
  const auto refusal = [](const std::string& folder, std::uint64_t need, std::uint64_t free) {
    return "not enough free space in " + folder + ": the fetch needs " + fmt_bytes(need) + ", " + fmt_bytes(free) +
           " free";
  };
  // One device means one pool of free bytes: 3 GB of checkout plus 2 GB of store against 4 GB free
  // is refused, though either alone would fit.
  if (checkout.space.device == store.space.device) {
    const std::uint64_t need = checkout.bytes + store.bytes;
    if (need > checkout.space.available) return refusal(checkout.folder, need, checkout.space.available);
    return std::nullopt;
  }
  if (checkout.bytes > checkout.space.available)
    return refusal(checkout.folder, checkout.bytes, checkout.space.available);
  if (store.bytes > store.space.available) return refusal(store.folder, store.bytes, store.space.available);
  return std::nullopt;
}

}  // namespace tavra::desktop
