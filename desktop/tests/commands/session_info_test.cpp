// session_info, and every session command on a poisoned session, through the dispatcher.

#include <sys/stat.h>

#include <string>
#include <vector>

#include "app/start_session.hpp"
#include "session_commands.hpp"
#include "tavra/op_handle.hpp"

namespace tavra::desktop::testing {
namespace {

using SessionInfo = SessionCommands;

// `hasToken` is true only when both the server and the token are non-empty. The server is answered
// as stored even when empty, and the token itself never appears in the answer.
TEST_F(SessionInfo, SessionInfoHasATokenOnlyWithBothServerAndToken) {
  struct Case {
    std::string server, token;
    bool has_token;
  };
  for (const Case& c : std::vector<Case>{{"http://s", "", false}, {"", "t", false}, {"", "", false},
                                         {"http://s", "t", true}}) {
    set_session(Session{c.server, c.token, "/b", "Space Game", {}});
    // The expected JSON is spelled out, so the key order hasToken, server, buildRoot, game is
    // checked as well.
    EXPECT_EQ(answer("session_info"), std::string(R"({"hasToken":)") + (c.has_token ? "true" : "false") +
                                          R"(,"server":")" + c.server + R"(","buildRoot":"/b","game":"Space Game"})");
  }
}

// All six commands answer the lock error. Only config.json and desktop.json are checked, because
// `set_build_root` writes settings.json before it takes the lock.
TEST_F(SessionCommands, EverySessionCommandRefusesAPoisonedSession) {
  set_session(Session{"http://s", "t", "/b", "Space Game", {kLive}});
  poison(state_.session);
  const std::vector<std::pair<std::string, std::string>> calls = {
      {"logout", "{}"},
      {"session_info", "{}"},
      {"destination", R"({"platform":"win64","name":"live"})"},
      {"set_game", R"({"game":"Other"})"},
      {"set_build_root", R"({"buildRoot":"/b"})"},
      {"open_checkout", R"({"path":"/b/Space_Game/win64/live"})"},
  };
  for (const auto& [name, args] : calls) EXPECT_EQ(answer(name, args), "error: session lock poisoned") << name;
  EXPECT_FALSE(fs::exists(dot_tavra() / "config.json"));
  EXPECT_FALSE(fs::exists(dot_tavra() / "desktop.json"));
}

}  // namespace
}  // namespace tavra::desktop::testing
