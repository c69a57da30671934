#pragma once
// The user's settings file (<home>/.tavra/settings.json, the build root) and where the
// library's settings files live. TAVRA_STORE moves the store, never these files.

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

// The stored build root, unchanged; none when there is no home folder, the file cannot be
// read or parsed, or the stored root is empty or breaks the text rule (text_rule.hpp: a NUL
// byte, more than max_build_root_bytes). Never fails.
std::optional<std::filesystem::path> load_build_root();

// Stores `build_root`, made absolute against the current folder when relative (nothing
// resolved: "." and ".." stay as written). Creates <home>/.tavra but not the root itself.
// Fails with "build root cannot be empty", "build root contains a NUL character" or "build
// root is longer than 4096 bytes" (kind invalid_input; given or made absolute), "no home
// directory", "path contains invalid UTF-8 characters" (kind invalid_data), or the system's
// error.
IoStatus save_build_root(const std::filesystem::path& build_root);

// The object form (keys in any order, unknown keys skipped, `build_root` required once, a
// string) or the array form ["<build_root>"].
json::Result<Settings> read_settings_json(std::string_view text);

}  // namespace tavra
