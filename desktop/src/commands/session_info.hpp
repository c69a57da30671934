#pragma once
// session_info: what the page needs at boot to fill the login form or resume. A quick command:
// it answers on the thread that delivers the call.

#include <string>
#include <string_view>
#include <tuple>

#include "app/command_context.hpp"
#include "app/command_result.hpp"
#include "tavra/json.hpp"

namespace tavra::desktop {

// Plain value.
struct SessionInfo {
  bool has_token = false;  // "hasToken": the server and the token are both non-empty
  std::string server;      // "server", as held
  std::string build_root;  // "buildRoot", as held
  std::string game;        // "game", as held
};

// Answers SessionInfo as compact JSON. Blocks on: the session lock.
// Fails with "session lock poisoned". May be called from any thread.
CommandResult session_info(const CommandContext& context);

}  // namespace tavra::desktop

template <>
struct tavra::json::Record<tavra::desktop::SessionInfo> {
  using T = tavra::desktop::SessionInfo;
  static constexpr std::string_view name = "SessionInfo";
  static constexpr auto fields = std::make_tuple(field("hasToken", &T::has_token), field("server", &T::server),
                                                 field("buildRoot", &T::build_root), field("game", &T::game));
};
