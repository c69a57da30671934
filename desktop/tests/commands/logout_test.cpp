// logout through the dispatcher: what it forgets and what it writes.

#include <sys/stat.h>

#include <string>
#include <vector>

#include "app/start_session.hpp"
#include "session_commands.hpp"
#include "tavra/op_handle.hpp"

namespace tavra::desktop::testing {
namespace {

using Logout = SessionCommands;

// Logout clears only the token: server, build root, game and targets stay, config.json keeps the
// server with an empty token, and desktop.json still lists the checkout.
TEST_F(Logout, LogoutForgetsOnlyTheTokenAndSavesBothFiles) {
  set_session(Session{"http://s", "secret", "/b", "Space Game", {kLive}});
  EXPECT_EQ(answer("logout"), "null");
  EXPECT_EQ(live(), (Session{"http://s", "", "/b", "Space Game", {kLive}}));
  EXPECT_EQ(read_text(dot_tavra() / "config.json"), "{\n  \"server\": \"http://s\",\n  \"token\": \"\"\n}");
  EXPECT_NE(read_text(dot_tavra() / "desktop.json").find("/b/Space_Game/win64/live"), std::string::npos);
}

// The token is cleared in memory before the write fails, so session_info reports no token even
// though logout answered an error.
TEST_F(Logout, LogoutThatCannotWriteConfigJsonAnswersTheErrorWithTheTokenAlreadyGone) {
  set_session(Session{"http://s", "secret", "/b", "", {}});
  fs::create_directories(dot_tavra() / "config.json");  // a folder where the file should be
  const std::string got = answer("logout");
  EXPECT_EQ(got.rfind("error: ", 0), 0u) << got;
  EXPECT_EQ(live().token, "");
  EXPECT_EQ(answer("session_info"), R"({"hasToken":false,"server":"http://s","buildRoot":"/b","game":""})");
}

}  // namespace
}  // namespace tavra::desktop::testing
