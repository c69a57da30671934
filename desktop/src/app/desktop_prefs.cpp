#include "app/desktop_prefs.hpp"

#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <span>
#include <string_view>

#include "tavra/base/dir_handle.hpp"
#include "tavra/base/file_read.hpp"
#include "tavra/base/file_system.hpp"
#include "tavra/base/file_write.hpp"
#include "tavra/base/io_error.hpp"
#include "tavra/settings.hpp"

namespace tavra::desktop {

namespace {

tl::expected<void, std::string> text_of(IoStatus status) {
  if (!status) return tl::unexpected(status.error().display());
  return {};
}

// Writes all of `bytes` to a new file at `path`.
IoStatus write_new_file(const std::filesystem::path& path, std::string_view bytes) {
  auto fd = open_for_writing(path_text(path), 0666);
  if (!fd) return fail(std::move(fd.error()));
  const std::span<const std::uint8_t> data(reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size());
  if (auto ok = write_all(fd->get(), data); !ok) return ok;
  return fd->close();
}

constexpr std::string_view kTempPrefix = ".desktop.json.";
constexpr std::string_view kTempSuffix = ".tmp";

void remove_leftover_temporaries(const DirHandle& settings) {
  auto names = settings.entries();
  if (!names) return;
  for (const DirEntry& e : *names) {
    const std::string_view name = e.name;
    if (name.size() > kTempPrefix.size() + kTempSuffix.size() && name.starts_with(kTempPrefix) &&
        name.ends_with(kTempSuffix)) {
      (void)settings.remove_file(e.name);
    }
  }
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
  keep_file_size_signal_from_killing();
  if (auto made = text_of(make_folders(path_text(folder))); !made) return made;

  const std::string bytes = json::write_pretty(DesktopPrefs{session.game, session.targets});

  // Write then rename, so that a crash of the program or a full disk never leaves a truncated
  // file, which would read as "no targets" and be saved that way next time. No flush: a
  // command's answer must not wait on the disk. Readers see the old file or the new one whole;
  // a power cut within the kernel's write-back delay can lose the newest save, and where the
  // file system does not write a renamed-over file's data first (ext4 does), leave it empty,
  // which reads as the defaults.
  // Saves, in this process and others, hold the settings folder's own lock, so a temporary
  // file found under it has no writer any more: a killed save's, removed here.
  auto settings = DirHandle::open(folder, true);
  if (!settings) return tl::unexpected(settings.error().display());
  if (auto locked = text_of(settings->lock()); !locked) return locked;
  remove_leftover_temporaries(*settings);
  static std::atomic<unsigned> counter{0};
  const auto temp = folder / (std::string(kTempPrefix) + std::to_string(::getpid()) + "-" +
                              std::to_string(counter.fetch_add(1)) + std::string(kTempSuffix));
  IoStatus saved = write_new_file(temp, bytes);
  if (saved) saved = replace_file(path_text(temp), path_text(*path));
  if (!saved) (void)remove_file(path_text(temp));
  return text_of(std::move(saved));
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
