/*
 * Answers the page's boot query by copying the session's server, build root and game, and whether
 * a token is usable, under the session lock.
 */
#include "commands/session_info.hpp"

#include "app/app_state.hpp"

namespace tavra::desktop {

CommandResult session_info(const CommandContext& context) {
  AppState& state = context.state;
  SessionInfo info;
  {
    // The lock is released at the block's end, before the answer is serialized.
    auto live = state.session.lock();
    if (!live) return tl::unexpected(std::string(session_lock_poisoned));
    info.has_token = !live->server.empty() && !live->token.empty();
    info.server = live->server;
    info.build_root = live->build_root;
    info.game = live->game;
  }
  return json::write_compact(info);
}

}  // namespace tavra::desktop
