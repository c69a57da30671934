#pragma once
// desktop.json: the session's selected game and managed checkouts, kept across runs; and the
// two edits of the managed-checkout list.
//
// Callers of save_desktop_prefs, upsert_target and remove_target hold the session lock, which
// keeps one process's saves from interleaving. Between processes, a save holds the settings
// folder's own lock (save_settings_file of tavra/settings.hpp) from the start of its temporary
// file to the rename: whatever `.desktop.json.*.tmp` file it finds there then was left by a
// save that was killed, and the save removes it.

#include <filesystem>
#include <string>
#include <string_view>
#include <tuple>
#include <vector>

#include <tl/expected.hpp>

#include "app/session.hpp"
#include "tavra/json.hpp"

namespace tavra::desktop {

struct DesktopPrefs {
  std::string game;
  std::vector<LocalTarget> targets;

  bool operator==(const DesktopPrefs&) const = default;
};

// <folder of config.json>/desktop.json (TAVRA_STORE does not move it).
// Fails with "no home directory available for desktop settings".
tl::expected<std::filesystem::path, std::string> desktop_prefs_path();

// Writes {"game", "targets"} of `session` to desktop.json: two-space pretty layout, "[]" for
// an empty list, no line feed after the closing brace. Saved by save_settings_file: the bytes
// go to a temporary file in the same folder, which is then renamed over the old file, so a
// failed save never leaves a truncated desktop.json behind. Not flushed to the disk: it
// returns once the kernel has the bytes. Creates the folder when missing. Waits while another save, in any process, holds
// the folder's lock, and removes the temporary files killed saves left beside desktop.json.
// Blocks on: the disk. Fails with the path's error, "invalid settings path", or the system's
// error text.
tl::expected<void, std::string> save_desktop_prefs(const Session& session);

// The text of desktop.json read by the record rules: one object (or the array form), both keys
// optional, a repeated key an error, unknown keys skipped, every target complete.
json::Result<DesktopPrefs> read_desktop_prefs(std::string_view text);

// desktop.json as saved; any failure (no home folder, no file, unreadable, bad JSON) gives the
// defaults: empty game, no targets. Blocks on: the disk. Never fails.
DesktopPrefs load_desktop_prefs();

// Replaces the first target with the same path, in place; else appends. Cannot fail.
void upsert_target(std::vector<LocalTarget>& targets, LocalTarget target);

// Drops every target whose path equals `path` byte for byte; the rest keep their order.
void remove_target(std::vector<LocalTarget>& targets, std::string_view path);

}  // namespace tavra::desktop

template <>
struct tavra::json::Record<tavra::desktop::DesktopPrefs> {
  using T = tavra::desktop::DesktopPrefs;
  static constexpr std::string_view name = "DesktopPrefs";
  static constexpr auto fields =
      std::make_tuple(field_or_default("game", &T::game), field_or_default("targets", &T::targets));
};
