#pragma once
// The user's home folder.

#include <filesystem>
#include <optional>

namespace tavra::platform {

// USERPROFILE when set and not empty, else HOME when set and not empty, else the passwd
// entry's home folder; none when none exists.
std::optional<std::filesystem::path> home_dir();

}  // namespace tavra::platform
