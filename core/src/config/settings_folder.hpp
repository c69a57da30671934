#pragma once
// The folder and file handling shared by the settings and saved-login files.

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "tavra/base/io_error.hpp"

namespace tavra::config_detail {

// <home>/.tavra; none without a home folder.
std::optional<std::filesystem::path> settings_folder();
// Creates `folder` and any missing parent.
IoStatus create_folder(const std::filesystem::path& folder);
// The whole file, or none when it cannot be read.
std::optional<std::string> read_whole(const std::filesystem::path& file);
// Creates or truncates `file` and writes `text` in place (no temporary file). `mode` only
// applies when the file is created.
IoStatus write_in_place(const std::filesystem::path& file, std::string_view text, unsigned mode);

}  // namespace tavra::config_detail
