#pragma once
// The answer of session_info: what the page needs at boot to fill the login form or resume.

#include <string>
#include <string_view>
#include <tuple>

#include "tavra/json.hpp"

namespace tavra::desktop {

// Plain value.
struct SessionInfo {
  bool has_token = false;  // "hasToken": the server and the token are both non-empty
  std::string server;      // "server", as held
  std::string build_root;  // "buildRoot", as held
  std::string game;        // "game", as held
};

}  // namespace tavra::desktop

template <>
struct tavra::json::Record<tavra::desktop::SessionInfo> {
  using T = tavra::desktop::SessionInfo;
  static constexpr std::string_view name = "SessionInfo";
  static constexpr auto fields = std::make_tuple(field("hasToken", &T::has_token), field("server", &T::server),
                                                 field("buildRoot", &T::build_root), field("game", &T::game));
};
