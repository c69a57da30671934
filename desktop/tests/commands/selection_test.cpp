// set_game, set_build_root and destination through the dispatcher.

#include <sys/stat.h>

#include <string>
#include <vector>

#include "app/start_session.hpp"
#include "session_commands.hpp"
#include "tavra/op_handle.hpp"

namespace tavra::desktop::testing {
namespace {

using Selection = SessionCommands;

// The game is stored exactly as sent, with its blanks and even when empty, the answer is `null`,
// and each change is written to desktop.json.
TEST_F(Selection, SetGameTakesAnyTextTheEmptyOneToo) {
  EXPECT_EQ(answer("set_game", R"({"game":"  Space Game "})"), "null");
  EXPECT_EQ(live().game, "  Space Game ");
  EXPECT_EQ(answer("set_game", R"({"game":""})"), "null");
  EXPECT_EQ(live().game, "");
  // The exact text written: the game and the, here empty, targets list, with two-space
  // indentation.
  EXPECT_EQ(read_text(dot_tavra() / "desktop.json"), "{\n  \"game\": \"\",\n  \"targets\": []\n}");
}

// Blanks around the root are trimmed for the answer and the session. settings.json gets the root
// resolved against the current directory, e.g. "games/root" becomes `<cwd>/games/root`, and
// desktop.json is written as well.
TEST_F(Selection, SetBuildRootStoresTheAbsoluteFormAndKeepsTheTrimmedText) {
  EXPECT_EQ(answer("set_build_root", R"({"buildRoot":" \t games/root \n"})"), R"("games/root")");
  EXPECT_EQ(live().build_root, "games/root");
  const std::string want = (fs::current_path() / "games/root").string();
  EXPECT_EQ(read_text(dot_tavra() / "settings.json"), "{\n  \"build_root\": \"" + want + "\"\n}");
  EXPECT_TRUE(fs::exists(dot_tavra() / "desktop.json"));

  // No-break space and ideographic space count as blanks too.
  EXPECT_EQ(answer("set_build_root", R"({"buildRoot":"\u00a0/srv/builds\u3000"})"), R"("/srv/builds")");
  EXPECT_EQ(live().build_root, "/srv/builds");
}

// A root that is empty after trimming is refused before anything is written, and the session keeps
// its old root.
TEST_F(Selection, SetBuildRootWithOnlyBlanksWritesNothing) {
  EXPECT_EQ(answer("set_build_root", R"({"buildRoot":" \t\u2003 "})"), "error: choose a build root first");
  EXPECT_EQ(answer("set_build_root", R"({"buildRoot":""})"), "error: choose a build root first");
  EXPECT_FALSE(fs::exists(dot_tavra()));
  EXPECT_EQ(live().build_root, "");
}

// With the lock poisoned, settings.json is still written but desktop.json is not: the root is
// saved before the session lock is taken.
TEST_F(Selection, SetBuildRootWritesSettingsBeforeItFindsTheSessionPoisoned) {
  poison(state_.session);
  EXPECT_EQ(answer("set_build_root", R"({"buildRoot":"/srv/b"})"), "error: session lock poisoned");
  EXPECT_EQ(read_text(dot_tavra() / "settings.json"), "{\n  \"build_root\": \"/srv/b\"\n}");
  EXPECT_FALSE(fs::exists(dot_tavra() / "desktop.json"));
}

// The session root " /b " is trimmed and the game's blank becomes `_`. A `build:` name goes under
// `builds/` with the first 8 characters of its id, so "build:0123456789abcdef…" gives
// `builds/01234567`; any other name sits right under the platform folder.
TEST_F(Selection, DestinationPlacesStreamsAndPinnedCopiesBelowTheBuildRoot) {
  set_session(Session{"", "", " /b ", "Space Game", {}});
  EXPECT_EQ(answer("destination", R"({"platform":"win64","name":"build:0123456789abcdef0123456789abcdef"})"),
            R"("/b/Space_Game/win64/builds/01234567")");
  EXPECT_EQ(answer("destination", R"({"platform":"win64","name":"live"})"), R"("/b/Space_Game/win64/live")");
  EXPECT_FALSE(fs::exists("/b/Space_Game"));  // computed, never created
}

// An empty root, or one of blanks only, gets the same refusal as `set_build_root`.
TEST_F(Selection, DestinationBeforeAnyBuildRootAsksForOne) {
  set_session(Session{"", "", "", "Space Game", {}});
  EXPECT_EQ(answer("destination", R"({"platform":"win64","name":"live"})"), "error: choose a build root first");
  set_session(Session{"", "", " \t", "Space Game", {}});
  EXPECT_EQ(answer("destination", R"({"platform":"win64","name":"live"})"), "error: choose a build root first");
}

}  // namespace
}  // namespace tavra::desktop::testing
