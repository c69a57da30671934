#pragma once
// How much a fetch may write where it writes: the free space of a folder's file system, and
// the refusal of a fetch that would not fit.

#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>

#include <tl/expected.hpp>

namespace tavra::desktop {

// The file system that holds a folder: which one, and how many bytes an unprivileged writer
// may still put on it. Plain value.
struct FreeSpace {
  std::uint64_t device = 0;     // the file system's device number: equal numbers, one file system
  std::uint64_t available = 0;  // bytes free for an unprivileged writer
  friend bool operator==(const FreeSpace&, const FreeSpace&) = default;
};

// The free space of the file system that holds `folder`, or, while the folder does not exist
// yet, its nearest existing parent (what creating it will write to). Blocks on the file
// system. Fails with "could not read the free space of {folder}: {system's text}".
tl::expected<FreeSpace, std::string> free_space(const std::filesystem::path& folder);

// What a fetch asks of free_space; tests hand it a fake.
using FreeSpaceQuery = std::function<tl::expected<FreeSpace, std::string>(const std::filesystem::path&)>;

// One place that a fetch writes to: the folder, the bytes it will write there and the free
// space of its file system.
struct SpaceNeed {
  std::string folder;
  std::uint64_t bytes = 0;
  FreeSpace space;
};

// The refusal of a fetch whose writes do not fit: "not enough free space in {folder}: the fetch
// needs {need}, {free} free" (sizes as fmt_bytes) for the first place short of space, or none.
// When both places are on one file system their bytes are added up and the checkout's folder
// is named.
std::optional<std::string> space_shortfall(const SpaceNeed& checkout, const SpaceNeed& store);

}  // namespace tavra::desktop
