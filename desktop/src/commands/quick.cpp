/*
 * Quick session commands that answer on the calling thread: sign-out, the boot snapshot, a
 * checkout destination, the game and build root choices, opening a recorded checkout and
 * cancelling the running operation. Each reaches the session through state.session.lock(), which
 * yields nothing when the lock is poisoned. Each answers compact JSON or the literal null, and
 * fails with display text. A change made in memory before a failing save is not undone.
 */
#include "commands/quick.hpp"

#include <filesystem>

#include "app/desktop_prefs.hpp"
#include "app/destination.hpp"
#include "tavra/white_space.hpp"
#include "commands/session_info.hpp"
#include "tavra/platform/open_folder.hpp"
#include "tavra/saved_login.hpp"
#include "tavra/settings.hpp"
#include "tavra/text_rule.hpp"

namespace tavra::desktop {

namespace {

// The answer of commands that have nothing to report.
constexpr std::string_view kNull = "null";
constexpr std::string_view kChooseBuildRoot = "choose a build root first";

// The shared failure for every command that finds the session lock poisoned.
tl::unexpected<std::string> poisoned_session() { return tl::unexpected(std::string(session_lock_poisoned)); }

}  // namespace

CommandResult logout(const CommandContext& context) {
  AppState& state = context.state;
  auto live = state.session.lock();
  if (!live) return poisoned_session();
  // Cleared before either save, so a failing save still leaves this run signed out; the saved
  // login keeps the server with an empty token.
  live->token.clear();
  if (auto saved = save_login(Login{live->server, ""}); !saved) return tl::unexpected(saved.error().display());
  if (auto saved = save_desktop_prefs(*live); !saved) return tl::unexpected(saved.error());
  return std::string(kNull);
}

CommandResult session_info(const CommandContext& context) {
  AppState& state = context.state;
  SessionInfo info;
  {
    auto live = state.session.lock();
    if (!live) return poisoned_session();
    // A token without a server counts as signed out.
    info.has_token = !live->server.empty() && !live->token.empty();
    info.server = live->server;
    info.build_root = live->build_root;
    info.game = live->game;
  }
  return json::write_compact(info);
}

CommandResult destination(const CommandContext& context, const std::string& platform, const std::string& name) {
  AppState& state = context.state;
  auto live = state.session.lock();
  if (!live) return poisoned_session();
  // Computed while the lock is held, so the build root and game come from one snapshot of the
  // session.
  auto path = checkout_destination(live->build_root, live->game, platform, name);
  if (!path) return tl::unexpected(path.error());
  // The parts come from JSON text and the build root from its display text, so the path is
  // already valid UTF-8.
  return json::write_compact(*path);
}

CommandResult set_game(const CommandContext& context, std::string game) {
  AppState& state = context.state;
  // Checked before any lock or write, so a refused name changes nothing.
  if (auto broken = text_rule_error("game name", game, max_game_name_bytes)) return tl::unexpected(std::move(*broken));
  auto saved = write_back_session(state, [&](Session& s) { s.game = std::move(game); });
  if (!saved) return tl::unexpected(saved.error());
  return std::string(kNull);
}

CommandResult set_build_root(const CommandContext& context, const std::string& build_root) {
  AppState& state = context.state;
  // Example: "  /data/builds " becomes "/data/builds", the text both stored and answered.
  const std::string trimmed(trim_white_space(build_root));
  if (trimmed.empty()) return tl::unexpected(std::string(kChooseBuildRoot));
  if (auto broken = text_rule_error("build root", trimmed, max_build_root_bytes)) {
    return tl::unexpected(std::move(*broken));
  }
  // The settings save comes before the session changes; if the later write-back fails, the
  // settings already hold the new root.
  if (auto stored = save_build_root(std::filesystem::path(trimmed)); !stored) {
    return tl::unexpected(stored.error().display());
  }
  auto saved = write_back_session(state, [&](Session& s) { s.build_root = trimmed; });
  if (!saved) return tl::unexpected(saved.error());
  return json::write_compact(trimmed);
}

CommandResult open_checkout(const CommandContext& context, const std::string& path) {
  AppState& state = context.state;
  auto live = state.session.lock();
  if (!live) return poisoned_session();
  bool managed = false;
  // Only a path equal byte for byte to a recorded checkout's path may be opened; any other text is
  // refused.
  for (const LocalTarget& t : live->targets) managed = managed || t.path == path;
  if (!managed) return tl::unexpected(std::string("unknown managed checkout"));
  if (auto opened = platform::open_folder(std::filesystem::path(std::string(path))); !opened) {
    return tl::unexpected(opened.error().display());
  }
  return std::string(kNull);
}

CommandResult cancel_op(const CommandContext& context) {
  AppState& state = context.state;
  if (auto cancelled = cancel_operation(state); !cancelled) return tl::unexpected(cancelled.error());
  return std::string(kNull);
}

}  // namespace tavra::desktop
