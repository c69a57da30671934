#include "app/desktop_prefs.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdio>
#include <system_error>

#include "tavra/file_read.hpp"
#include "tavra/io_error.hpp"
#include "tavra/settings.hpp"

namespace tavra::desktop {

namespace {

std::string system_text(int err) { return io_from_errno(err).display(); }

// Writes all of `bytes` to a new file at `path` and flushes it to the disk.
tl::expected<void, std::string> write_new_file(const std::filesystem::path& path, std::string_view bytes) {
  const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
  if (fd < 0) return tl::unexpected(system_text(errno));
  std::size_t written = 0;
  while (written < bytes.size()) {
    const ssize_t n = ::write(fd, bytes.data() + written, bytes.size() - written);
    if (n < 0) {
      if (errno == EINTR) continue;
      const int err = errno;
      ::close(fd);
      return tl::unexpected(system_text(err));
    }
    written += static_cast<std::size_t>(n);
  }
  if (::fsync(fd) != 0) {
    const int err = errno;
    ::close(fd);
    return tl::unexpected(system_text(err));
  }
  if (::close(fd) != 0 && errno != EINTR) return tl::unexpected(system_text(errno));
  return {};
}

}  // namespace

tl::expected<std::filesystem::path, std::string> desktop_prefs_path() {
  const std::string no_home = "no home directory available for desktop settings";
  auto config = config_path();
  if (!config) return tl::unexpected(no_home);
  auto folder = config->parent_path();
  if (folder.empty()) return tl::unexpected(no_home);
  return folder / "desktop.json";
}

tl::expected<void, std::string> save_desktop_prefs(const Session& session) {
  auto path = desktop_prefs_path();
  if (!path) return tl::unexpected(path.error());
  const auto folder = path->parent_path();
  if (folder.empty()) return tl::unexpected(std::string("invalid settings path"));
  std::error_code ec;
  std::filesystem::create_directories(folder, ec);
  if (ec) return tl::unexpected(system_text(ec.value()));

  const std::string bytes = json::write_pretty(DesktopPrefs{session.game, session.targets});

  // Write then rename, so that a crash or a full disk never leaves a truncated file, which
  // would read as "no targets" and be saved that way next time.
  static std::atomic<unsigned> counter{0};
  const auto temp = folder / (".desktop.json." + std::to_string(::getpid()) + "-" +
                              std::to_string(counter.fetch_add(1)) + ".tmp");
  if (auto written = write_new_file(temp, bytes); !written) {
    ::unlink(temp.c_str());
    return written;
  }
  if (::rename(temp.c_str(), path->c_str()) != 0) {
    const int err = errno;
    ::unlink(temp.c_str());
    return tl::unexpected(system_text(err));
  }
  return {};
}

json::Result<DesktopPrefs> read_desktop_prefs(std::string_view text) { return json::read<DesktopPrefs>(text); }

DesktopPrefs load_desktop_prefs() {
  auto path = desktop_prefs_path();
  if (!path) return {};
  auto bytes = read_whole_file(*path);
  if (!bytes) return {};
  auto prefs = read_desktop_prefs(std::string_view(reinterpret_cast<const char*>(bytes->data()), bytes->size()));
  if (!prefs) return {};
  return std::move(*prefs);
}

void upsert_target(std::vector<LocalTarget>& targets, LocalTarget target) {
  auto same = std::find_if(targets.begin(), targets.end(), [&](const LocalTarget& t) { return t.path == target.path; });
  if (same != targets.end()) {
    *same = std::move(target);
  } else {
    targets.push_back(std::move(target));
  }
}

void remove_target(std::vector<LocalTarget>& targets, std::string_view path) {
  std::erase_if(targets, [&](const LocalTarget& t) { return t.path == path; });
}

}  // namespace tavra::desktop
