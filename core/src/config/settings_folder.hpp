#pragma once
// The folder and file reading shared by the settings and saved-login files (saving is
// save_settings_file of tavra/settings.hpp).

#include <filesystem>
#include <optional>
#include <string>

#include "tavra/base/io_error.hpp"

namespace tavra::config_detail {

// <home>/.tavra; none without a home folder.
std::optional<std::filesystem::path> settings_folder();
// Creates `folder` and any missing parent.
IoStatus create_folder(const std::filesystem::path& folder);
// The whole file, or none when it cannot be read.
std::optional<std::string> read_whole(const std::filesystem::path& file);

}  // namespace tavra::config_detail
