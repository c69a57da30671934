/*
 * Locates, saves and loads desktop.json beside config.json, and edits the managed-target list by
 * path. Saving creates the folder, serialises the session's game and targets, and hands the bytes
 * to save_settings_file. Loading turns every failure into the empty defaults, so callers never see
 * an error. Library IoStatus results are reduced to their display text.
 */
#include "app/desktop_prefs.hpp"

#include <algorithm>
#include <string_view>

#include "tavra/base/file_read.hpp"
#include "tavra/base/file_system.hpp"
#include "tavra/base/io_error.hpp"
#include "tavra/settings.hpp"

namespace tavra::desktop {

namespace {

tl::expected<void, std::string> text_of(IoStatus status) {
  if (!status) return tl::unexpected(status.error().display());
  return {};
}

}  // namespace

tl::expected<std::filesystem::path, std::string> desktop_prefs_path() {
  const std::string no_home = "no home directory available for desktop settings";
  auto config = config_path();
  if (!config) return tl::unexpected(no_home);
  auto folder = config->parent_path();
  // A config path with no parent, such as a bare file name, leaves no folder to hold desktop.json,
  // so it reports the same missing-home error.
  if (folder.empty()) return tl::unexpected(no_home);
  return folder / "desktop.json";
}

tl::expected<void, std::string> save_desktop_prefs(const Session& session) {
  auto path = desktop_prefs_path();
  if (!path) return tl::unexpected(path.error());
  const auto folder = path->parent_path();
  if (folder.empty()) return tl::unexpected(std::string("invalid settings path"));
  if (auto made = text_of(make_folders(path_text(folder))); !made) return made;
  // A truncated file would read as "no targets" and be saved that way next time: replaced
  // whole, never rewritten in place.
  const std::string bytes = json::write_pretty(DesktopPrefs{session.game, session.targets});
  return text_of(save_settings_file(*path, bytes, 0666));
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
  // Matching is by exact path string. With targets /a and /b, upserting /b replaces the second
  // entry in place and keeps the order, while /c is appended as the third.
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
