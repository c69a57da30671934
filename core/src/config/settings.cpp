/*
 * Builds the paths of settings.json and config.json inside the settings folder, and reads and
 * writes the build root kept in settings.json. Loading returns nullopt for every failure (no
 * folder, unreadable file, bad JSON, empty root, or a root that breaks the text rule), so callers
 * cannot tell these apart. Saving checks the caller's root, makes it absolute against the current
 * directory, creates the folder, checks the absolute form again and requires valid UTF-8 before
 * writing.
 */
#include "tavra/settings.hpp"

#include <system_error>

#include "settings_folder.hpp"
#include "tavra/base/utf8.hpp"
#include "tavra/text_rule.hpp"

namespace tavra {

std::optional<std::filesystem::path> settings_path() {
  auto folder = config_detail::settings_folder();
  if (!folder) return std::nullopt;
  return *folder / "settings.json";
}

std::optional<std::filesystem::path> config_path() {
  auto folder = config_detail::settings_folder();
  if (!folder) return std::nullopt;
  return *folder / "config.json";
}

json::Result<Settings> read_settings_json(std::string_view text) { return json::read<Settings>(text); }

std::optional<std::filesystem::path> load_build_root() {
  auto path = settings_path();
  if (!path) return std::nullopt;
  auto text = config_detail::read_whole(*path);
  if (!text) return std::nullopt;
  auto settings = read_settings_json(*text);
  // An empty stored root is treated the same as no root at all.
  if (!settings || settings->build_root.empty()) return std::nullopt;
  if (text_rule_error("build root", settings->build_root, max_build_root_bytes)) return std::nullopt;
  return std::filesystem::path(settings->build_root);
}

IoStatus save_build_root(const std::filesystem::path& build_root) {
  if (build_root.empty()) return fail_other("build root cannot be empty");
  // Rejects bad input before any file-system work; a relative root such as "out" with current
  // directory "/home/u" is then stored as "/home/u/out".
  if (auto broken = text_rule_error("build root", build_root.native(), max_build_root_bytes)) {
    return fail(io_error(ErrorKind::invalid_input, std::move(*broken)));
  }
  std::filesystem::path absolute = build_root;
  if (!build_root.is_absolute()) {
    std::error_code ec;
    std::filesystem::path cwd = std::filesystem::current_path(ec);
    if (ec) return fail(io_from_errno(ec.value()));
    // operator/ only joins: "." and ".." stay as the caller wrote them.
    absolute = cwd / build_root;
  }
  auto path = settings_path();
  if (!path) return fail_other("no home directory");
  if (auto made = config_detail::create_folder(path->parent_path()); !made) return made;
  // Made absolute, a root near the limit may pass it: what is stored must load again.
  if (auto broken = text_rule_error("build root", absolute.native(), max_build_root_bytes)) {
    return fail(io_error(ErrorKind::invalid_input, std::move(*broken)));
  }
  // The stored value goes into JSON text and is read back from it, so bytes that are not valid
  // UTF-8 are refused here rather than written.
  if (!is_valid_utf8(absolute.native())) {
    return fail(io_error(ErrorKind::invalid_data, "path contains invalid UTF-8 characters"));
  }
  // Mode 0644, unlike the owner-only login file, since this file holds only a path.
  return save_settings_file(*path, json::write_pretty(Settings{absolute.native()}), 0644);
}

}  // namespace tavra
