/*
 * Quick commands for the session's choices: selecting the game, setting the build root, and
 * computing where a checkout of the game would land. Each checks its text before taking the lock,
 * and hands its change to write_back_session.
 */
#include "commands/selection.hpp"

#include <filesystem>
#include <string_view>
#include <utility>

#include "app/app_state.hpp"
#include "app/destination.hpp"
#include "tavra/json.hpp"
#include "tavra/settings.hpp"
#include "tavra/text_rule.hpp"
#include "tavra/base/white_space.hpp"

namespace tavra::desktop {

namespace {

constexpr std::string_view kChooseBuildRoot = "choose a build root first";

}  // namespace

CommandResult set_game(const CommandContext& context, std::string game) {
  AppState& state = context.state;
  // The game is not trimmed: an empty or blank name is accepted as given.
  if (auto broken = text_rule_error("game name", game, max_game_name_bytes)) return tl::unexpected(std::move(*broken));
  auto saved = write_back_session(state, [&](Session& s) { s.game = std::move(game); });
  if (!saved) return tl::unexpected(saved.error());
  return std::string("null");
}

CommandResult set_build_root(const CommandContext& context, const std::string& build_root) {
  AppState& state = context.state;
  const std::string trimmed(trim_white_space(build_root));
  // A blank root fails here rather than being stored as an empty path.
  if (trimmed.empty()) return tl::unexpected(std::string(kChooseBuildRoot));
  if (auto broken = text_rule_error("build root", trimmed, max_build_root_bytes)) {
    return tl::unexpected(std::move(*broken));
  }
  if (auto stored = save_build_root(std::filesystem::path(trimmed)); !stored) {
    return tl::unexpected(stored.error().display());
  }
  // The lambda copies trimmed rather than moving it, since trimmed is still answered below.
  auto saved = write_back_session(state, [&](Session& s) { s.build_root = trimmed; });
  if (!saved) return tl::unexpected(saved.error());
  return json::write_compact(trimmed);
}

CommandResult destination(const CommandContext& context, const std::string& platform, const std::string& name) {
  AppState& state = context.state;
  auto live = state.session.lock();
  // The lock stays held through checkout_destination, so the build root and game come from one
  // snapshot.
  if (!live) return tl::unexpected(std::string(session_lock_poisoned));
  auto path = checkout_destination(live->build_root, live->game, platform, name);
  if (!path) return tl::unexpected(path.error());
  // The parts come from JSON text and the build root from its display text, so the path is
  // already valid UTF-8.
  return json::write_compact(*path);
}

}  // namespace tavra::desktop
