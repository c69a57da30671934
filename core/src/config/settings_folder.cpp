#include "settings_folder.hpp"

#include "tavra/base/file_read.hpp"
#include "tavra/base/file_system.hpp"
#include "tavra/base/file_write.hpp"
#include "tavra/platform/home.hpp"

namespace tavra::config_detail {

std::optional<std::filesystem::path> settings_folder() {
  std::optional<std::filesystem::path> home = platform::home_dir();
  if (!home) return std::nullopt;
  return *home / ".tavra";
}

IoStatus create_folder(const std::filesystem::path& folder) {
  return make_folders(path_text(folder));
}

std::optional<std::string> read_whole(const std::filesystem::path& file) {
  auto bytes = read_whole_file(file);
  if (!bytes) return std::nullopt;
  return std::string(bytes->begin(), bytes->end());
}

IoStatus write_in_place(const std::filesystem::path& file, std::string_view text, unsigned mode) {
  // Settings are saved without a store being opened first.
  keep_file_size_signal_from_killing();
  auto fd = open_for_writing(path_text(file), mode);
  if (!fd) return fail(std::move(fd.error()));
  const std::span<const std::uint8_t> bytes(reinterpret_cast<const std::uint8_t*>(text.data()), text.size());
  if (auto ok = write_all(fd->get(), bytes); !ok) return ok;
  return fd->close();
}

}  // namespace tavra::config_detail
