#include "settings_folder.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <fstream>
#include <sstream>
#include <system_error>

#include "tavra/file_write.hpp"
#include "tavra/platform/home.hpp"

namespace tavra::config_detail {

std::optional<std::filesystem::path> settings_folder() {
  std::optional<std::filesystem::path> home = platform::home_dir();
  if (!home) return std::nullopt;
  return *home / ".tavra";
}

IoStatus create_folder(const std::filesystem::path& folder) {
  std::error_code ec;
  std::filesystem::create_directories(folder, ec);
  if (ec) return fail(io_from_errno(ec.value()));
  return {};
}

std::optional<std::string> read_whole(const std::filesystem::path& file) {
  std::ifstream in(file, std::ios::binary);
  if (!in) return std::nullopt;
  std::ostringstream text;
  text << in.rdbuf();
  if (in.bad()) return std::nullopt;
  return std::move(text).str();
}

IoStatus write_in_place(const std::filesystem::path& file, std::string_view text, unsigned mode) {
  // Settings are saved without a store being opened first.
  keep_file_size_signal_from_killing();
  int fd = ::open(file.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, static_cast<mode_t>(mode));
  if (fd < 0) return fail(io_from_errno(errno));
  const std::span<const std::uint8_t> bytes(reinterpret_cast<const std::uint8_t*>(text.data()), text.size());
  if (auto ok = write_all(fd, bytes); !ok) {
    ::close(fd);
    return ok;
  }
  if (::close(fd) != 0 && errno != EINTR) return fail(io_from_errno(errno));
  return {};
}

}  // namespace tavra::config_detail
