/*
 * Finds the settings folder under the home folder, creates folders, and reads whole files as text.
 * It also saves a settings file by writing a uniquely named temporary beside it and passing both
 * paths to the atomic writer. A save opens the file's folder, locks it, and deletes temporaries
 * left by earlier saves of the same file name before writing. All such temporaries share the
 * ".<name>." prefix and ".tmp" suffix.
 */
#include "settings_folder.hpp"

#include <span>
#include <string>

#include "tavra/base/atomic_write.hpp"
#include "tavra/base/dir_handle.hpp"
#include "tavra/base/file_read.hpp"
#include "tavra/base/file_system.hpp"
#include "tavra/base/file_write.hpp"
#include "tavra/platform/home.hpp"
#include "tavra/settings.hpp"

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
  // An empty file gives an empty string, which is distinct from the none returned when the read
  // fails.
  return std::string(bytes->begin(), bytes->end());
}

}  // namespace tavra::config_detail

namespace tavra {

namespace {

constexpr std::string_view kTempSuffix = ".tmp";

// ".<name>." before the temporary part of a save of `name`.
std::string temp_prefix(std::string_view name) { return "." + std::string(name) + "."; }

void remove_leftover_temporaries(const DirHandle& folder, std::string_view prefix) {
  auto names = folder.entries();
  if (!names) return;
  for (const DirEntry& e : *names) {
    const std::string_view name = e.name;
    // The strict size test needs at least one byte between prefix and suffix, so the two cannot
    // overlap. With prefix ".a." (3 bytes) and ".tmp" (4), ".a.x.tmp" (8 bytes) is removed, but
    // ".a..tmp" (7 bytes) and ".a.tmp" are kept.
    if (name.size() > prefix.size() + kTempSuffix.size() && name.starts_with(prefix) && name.ends_with(kTempSuffix)) {
      (void)folder.remove_file(e.name);
    }
  }
}

}  // namespace

IoStatus save_settings_file(const std::filesystem::path& file, std::string_view text, unsigned mode) {
  // Settings are saved without a store being opened first.
  keep_file_size_signal_from_killing();
  const std::filesystem::path folder = file.parent_path();
  auto settings = DirHandle::open(folder, true);
  if (!settings) return fail(std::move(settings.error()));
  // Leftover removal and the write run only after the lock call succeeds; a failed lock returns
  // its status first.
  if (auto locked = settings->lock(); !locked) return locked;
  const std::string prefix = temp_prefix(path_text(file.filename()));
  remove_leftover_temporaries(*settings, prefix);
  // For a file named settings.toml this gives ".settings.toml.<unique>.tmp" in the same folder,
  // which is where a later save's scan finds it.
  const std::filesystem::path temp = folder / (prefix + unique_temporary_name() + std::string(kTempSuffix));
  // A view over the text's bytes, not a copy, so `text` must stay alive until the write returns.
  const std::span<const std::uint8_t> bytes(reinterpret_cast<const std::uint8_t*>(text.data()), text.size());
  return write_file_atomically(path_text(file), bytes, path_text(temp), mode);
}

}  // namespace tavra
