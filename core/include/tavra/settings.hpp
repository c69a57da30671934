#pragma once
// The user's settings file (<home>/.tavra/settings.json, the build root), where the
// library's settings files live, and how each of them is saved. TAVRA_STORE moves the store,
// never these files.

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>

#include "tavra/base/io_error.hpp"
#include "tavra/json.hpp"

namespace tavra {

// A plain value: safe to read from several threads at once, not to change while shared.
struct Settings {
  // Absolute path of the folder below which checkouts land.
  std::string build_root;

  bool operator==(const Settings&) const = default;
};

template <>
struct json::Record<Settings> {
  static constexpr std::string_view name = "Settings";
  static constexpr auto fields = std::make_tuple(field("build_root", &Settings::build_root));
};

// Where the store lives: TAVRA_STORE taken unchanged when set, else <home>/.tavra, else none.
std::optional<std::filesystem::path> store_root();

// <home>/.tavra/settings.json; none without a home folder.
std::optional<std::filesystem::path> settings_path();
// <home>/.tavra/config.json; none without a home folder.
std::optional<std::filesystem::path> config_path();

// Saves `text` as the settings-folder file `file` (settings.json, config.json, desktop.json):
// whole, through a temporary `.<name>.<pid>-<n>.tmp` beside it that is renamed over it
// (write_file_atomically of tavra/base/atomic_write.hpp: created anew with `mode`, not
// flushed), since other processes read these files at any time. Holds the folder's own lock
// (flock on its handle; no lock file) from before the temporary file is made until the
// rename, so saves in every process take turns, and any temporary of `file` found then was
// left by a save that was killed: it is removed first. The folder must exist. Blocks on the
// disk and on another save. Fails with the system's error.
IoStatus save_settings_file(const std::filesystem::path& file, std::string_view text, unsigned mode);

// The stored build root, unchanged; none when there is no home folder, the file cannot be
// read or parsed, or the stored root is empty or breaks the text rule (text_rule.hpp: a NUL
// byte, more than max_build_root_bytes). Never fails.
std::optional<std::filesystem::path> load_build_root();

// Stores `build_root`, made absolute against the current folder when relative (nothing
// resolved: "." and ".." stay as written), replacing the file whole (save_settings_file, mode
// 0644). Creates <home>/.tavra but not the root itself.
// Fails with "build root cannot be empty", "build root contains a NUL character" or "build
// root is longer than 4096 bytes" (kind invalid_input; given or made absolute), "no home
// directory", "path contains invalid UTF-8 characters" (kind invalid_data), or the system's
// error.
IoStatus save_build_root(const std::filesystem::path& build_root);

// The object form (keys in any order, unknown keys skipped, `build_root` required once, a
// string) or the array form ["<build_root>"].
json::Result<Settings> read_settings_json(std::string_view text);

}  // namespace tavra
