#pragma once
// Reading a whole file: one allocation sized from the file, errors worded by the system.

#include <cstdint>
#include <filesystem>
#include <vector>

#include "tavra/base/io_error.hpp"

namespace tavra {

IoResult<std::vector<std::uint8_t>> read_whole_file(const std::filesystem::path& path);

}  // namespace tavra
