// The quick commands through the dispatcher: what each answers, changes and writes, and
// their edge cases.

#include <sys/stat.h>

#include <string>
#include <vector>

#include "app/start_session.hpp"
#include "dispatch_call.hpp"
#include "tavra/op_handle.hpp"

namespace tavra::desktop::testing {
namespace {

// A saved target whose path is exactly where "destination" puts the "live" stream under the root
// "/b".
const LocalTarget kLive{"Space Game", "win64", "live", "/b/Space_Game/win64/live", "0123abcd"};

class QuickCommands : public DispatchTest {
 protected:
  // Replaces the whole shared session while holding its lock.
  void set_session(Session s) { *state_.session.lock() = std::move(s); }

  // Quick commands must have their answer ready when the call returns. Errors are folded into
  // "error: <text>" so every case compares one string.
  std::string answer(std::string_view name, std::string args = "{}") {
    CallOutcome out = call(name, std::move(args));
    EXPECT_TRUE(out.answered_at_return) << name;
    CommandResult r = out.result();
    return r ? *r : "error: " + r.error().text;
  }
};

// hasToken is true only when both the server and the token are non-empty, and the token itself
// never appears in the answer.
TEST_F(QuickCommands, SessionInfoHasATokenOnlyWithBothServerAndToken) {
  struct Case {
    std::string server, token;
    bool has_token;
  };
  for (const Case& c : std::vector<Case>{{"http://s", "", false}, {"", "t", false}, {"", "", false},
                                         {"http://s", "t", true}}) {
    set_session(Session{c.server, c.token, "/b", "Space Game", {}});
    EXPECT_EQ(answer("session_info"), std::string(R"({"hasToken":)") + (c.has_token ? "true" : "false") +
                                          R"(,"server":")" + c.server + R"(","buildRoot":"/b","game":"Space Game"})");
  }
}

// logout clears the token in memory and in config.json, and rewrites desktop.json with the targets
// kept.
TEST_F(QuickCommands, LogoutForgetsOnlyTheTokenAndSavesBothFiles) {
  set_session(Session{"http://s", "secret", "/b", "Space Game", {kLive}});
  EXPECT_EQ(answer("logout"), "null");
  EXPECT_EQ(live(), (Session{"http://s", "", "/b", "Space Game", {kLive}}));
  EXPECT_EQ(read_text(dot_tavra() / "config.json"), "{\n  \"server\": \"http://s\",\n  \"token\": \"\"\n}");
  EXPECT_NE(read_text(dot_tavra() / "desktop.json").find("/b/Space_Game/win64/live"), std::string::npos);
}

// With a folder at config.json the write fails, but the token is already cleared in memory, as the
// next session_info shows.
TEST_F(QuickCommands, LogoutThatCannotWriteConfigJsonAnswersTheErrorWithTheTokenAlreadyGone) {
  set_session(Session{"http://s", "secret", "/b", "", {}});
  fs::create_directories(dot_tavra() / "config.json");  // a folder where the file should be
  const std::string got = answer("logout");
  EXPECT_EQ(got.rfind("error: ", 0), 0u) << got;
  EXPECT_EQ(live().token, "");
  EXPECT_EQ(answer("session_info"), R"({"hasToken":false,"server":"http://s","buildRoot":"/b","game":""})");
}

// The game is stored untrimmed, and the empty game is accepted and written to desktop.json.
TEST_F(QuickCommands, SetGameTakesAnyTextTheEmptyOneToo) {
  EXPECT_EQ(answer("set_game", R"({"game":"  Space Game "})"), "null");
  EXPECT_EQ(live().game, "  Space Game ");
  EXPECT_EQ(answer("set_game", R"({"game":""})"), "null");
  EXPECT_EQ(live().game, "");
  EXPECT_EQ(read_text(dot_tavra() / "desktop.json"), "{\n  \"game\": \"\",\n  \"targets\": []\n}");
}

// The trimmed text is kept in the session and in the answer; settings.json gets the absolute form
// resolved against the current directory. The second call shows that U+00A0 and U+3000 count as
// blanks.
TEST_F(QuickCommands, SetBuildRootStoresTheAbsoluteFormAndKeepsTheTrimmedText) {
  EXPECT_EQ(answer("set_build_root", R"({"buildRoot":" \t games/root \n"})"), R"("games/root")");
  EXPECT_EQ(live().build_root, "games/root");
  const std::string want = (fs::current_path() / "games/root").string();
  EXPECT_EQ(read_text(dot_tavra() / "settings.json"), "{\n  \"build_root\": \"" + want + "\"\n}");
  EXPECT_TRUE(fs::exists(dot_tavra() / "desktop.json"));

  EXPECT_EQ(answer("set_build_root", R"({"buildRoot":"\u00a0/srv/builds\u3000"})"), R"("/srv/builds")");
  EXPECT_EQ(live().build_root, "/srv/builds");
}

// The blanks check comes before any write, so not even the .tavra folder is created.
TEST_F(QuickCommands, SetBuildRootWithOnlyBlanksWritesNothing) {
  EXPECT_EQ(answer("set_build_root", R"({"buildRoot":" \t\u2003 "})"), "error: choose a build root first");
  EXPECT_EQ(answer("set_build_root", R"({"buildRoot":""})"), "error: choose a build root first");
  EXPECT_FALSE(fs::exists(dot_tavra()));
  EXPECT_EQ(live().build_root, "");
}

// settings.json is written before the session lock is taken, so it exists even though the command
// fails; desktop.json, written after, does not.
TEST_F(QuickCommands, SetBuildRootWritesSettingsBeforeItFindsTheSessionPoisoned) {
  poison(state_.session);
  EXPECT_EQ(answer("set_build_root", R"({"buildRoot":"/srv/b"})"), "error: session lock poisoned");
  EXPECT_EQ(read_text(dot_tavra() / "settings.json"), "{\n  \"build_root\": \"/srv/b\"\n}");
  EXPECT_FALSE(fs::exists(dot_tavra() / "desktop.json"));
}

// The root " /b " is trimmed and "Space Game" becomes "Space_Game". A "build:<32 hex>" name goes
// under builds/ with its first 8 hex digits, while a stream name is used as the folder directly.
TEST_F(QuickCommands, DestinationPlacesStreamsAndPinnedCopiesBelowTheBuildRoot) {
  set_session(Session{"", "", " /b ", "Space Game", {}});
  EXPECT_EQ(answer("destination", R"({"platform":"win64","name":"build:0123456789abcdef0123456789abcdef"})"),
            R"("/b/Space_Game/win64/builds/01234567")");
  EXPECT_EQ(answer("destination", R"({"platform":"win64","name":"live"})"), R"("/b/Space_Game/win64/live")");
  EXPECT_FALSE(fs::exists("/b/Space_Game"));  // computed, never created
}

// A root that is empty or trims to empty gets the same error.
TEST_F(QuickCommands, DestinationBeforeAnyBuildRootAsksForOne) {
  set_session(Session{"", "", "", "Space Game", {}});
  EXPECT_EQ(answer("destination", R"({"platform":"win64","name":"live"})"), "error: choose a build root first");
  set_session(Session{"", "", " \t", "Space Game", {}});
  EXPECT_EQ(answer("destination", R"({"platform":"win64","name":"live"})"), "error: choose a build root first");
}

class OpenCheckout : public QuickCommands {
 protected:
  void SetUp() override {
    // A stand-in file manager that records the folder it was asked to show, and its environment
    // before that.
    const fs::path tool = bin_ / "xdg-open";
    // The path is written to a .tmp file and then moved into place, so opened_path never sees a
    // half-written file.
    write_text(tool, "#!/bin/sh\n/usr/bin/env > \"" + environment_.string() + "\"\nprintf '%s' \"$1\" > \"" +
                         opened_.string() + ".tmp\"\n/bin/mv \"" + opened_.string() + ".tmp\" \"" +
                         opened_.string() + "\"\n");
    ::chmod(tool.c_str(), 0755);
    set_session(Session{"", "", "/b", "Space Game", {kLive}});
  }

  // Waits for the stand-in to have run (it is detached from us).
  std::string opened_path() {
    // Polls at most 2000 times 5 ms, about 10 s, then reads whatever is there.
    for (int i = 0; i < 2000 && !fs::exists(opened_); ++i) ::usleep(5000);
    return read_text(opened_);
  }

  fs::path bin_ = home_ / "bin";
  fs::path opened_ = home_ / "opened";
  fs::path environment_ = home_ / "environment";
  // PATH holds only bin_, so xdg-open resolves to the script written in SetUp. bin_ is declared
  // earlier, so it is set before this member reads it.
  ScopedEnv path_{"PATH", bin_.string()};
};

TEST_F(OpenCheckout, ShowsASavedCheckoutInTheFileManager) {
  EXPECT_EQ(answer("open_checkout", R"({"path":"/b/Space_Game/win64/live"})"), "null");
  EXPECT_EQ(opened_path(), "/b/Space_Game/win64/live");
}

TEST_F(OpenCheckout, TheFileManagerDoesNotReceiveTheAccessTokenStartUpRead) {
  ScopedEnv server("TAVRA_SERVER", "http://env");
  ScopedEnv token("TAVRA_TOKEN", "tvr_from_the_environment");
  // load_start_session reads the token from TAVRA_TOKEN, which must then be missing from the file
  // manager's environment.
  Session started = load_start_session();
  ASSERT_EQ(started.token, "tvr_from_the_environment");
  started.build_root = "/b";
  started.targets = {kLive};
  set_session(std::move(started));

  EXPECT_EQ(answer("open_checkout", R"({"path":"/b/Space_Game/win64/live"})"), "null");
  EXPECT_EQ(opened_path(), "/b/Space_Game/win64/live");
  const std::string environment = read_text(environment_);
  // TAVRA_SERVER does reach the script, which proves the environment file was captured and is not
  // simply empty.
  EXPECT_NE(environment.find("TAVRA_SERVER=http://env\n"), std::string::npos);  // the child's environment was read
  EXPECT_EQ(environment.find("TAVRA_TOKEN"), std::string::npos);
  EXPECT_EQ(environment.find("tvr_from_the_environment"), std::string::npos);
}

TEST_F(OpenCheckout, OnlyTheExactSavedPathIsKnown) {
  // The path must match a saved target exactly: case, a trailing slash or space, "./" and the
  // empty path all fail, and nothing is launched.
  for (const char* path : {"/b/Space_Game/win64/Live", "/B/space_game/win64/live", "/b/Space_Game/win64/live/",
                           "/b/Space_Game/win64/live ", "/b/Space_Game/win64/./live", ""}) {
    EXPECT_EQ(answer("open_checkout", std::string(R"({"path":")") + path + "\"}"), "error: unknown managed checkout")
        << path;
  }
  EXPECT_FALSE(fs::exists(opened_));
}

TEST_F(OpenCheckout, AFileManagerThatCannotStartAnswersTheSystemsText) {
  // Without the script, starting the file manager fails, and the answer is the OS error text as it
  // stands.
  fs::remove(bin_ / "xdg-open");
  EXPECT_EQ(answer("open_checkout", R"({"path":"/b/Space_Game/win64/live"})"),
            "error: No such file or directory (os error 2)");
}

// The answer comes at once; what xdg-open said comes later, as an event, only when it failed.
TEST_F(OpenCheckout, AFileManagerThatDoesNotAnswerIsToldToThePage) {
  struct Case {
    std::string script;  // the stand-in's body; empty for the recording one
    std::string payload;
  };
  const Case cases[] = {
      {"exit 3", R"({"path":"/b/Space_Game/win64/live","message":"xdg-open exited with status 3"})"},
      {"kill -KILL $$", R"({"path":"/b/Space_Game/win64/live","message":"xdg-open was ended by signal 9"})"},
  };
  // Both scripts fail only after the answer: exit status 3, and SIGKILL sent to itself. Each still
  // answers "null", and the failure arrives later as an "open-failed" event.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.script);
    write_text(bin_ / "xdg-open", "#!/bin/sh\n" + c.script + "\n");
    EXPECT_EQ(answer("open_checkout", R"({"path":"/b/Space_Game/win64/live"})"), "null");
    EXPECT_TRUE(app_->wait_for_event("open-failed", c.payload));
  }
  // One event per failing case, and none left over from an earlier run.
  EXPECT_EQ(app_->events_named("open-failed").size(), 2u);
}

TEST_F(OpenCheckout, AFileManagerThatAnswersSaysNothingMore) {
  EXPECT_EQ(answer("open_checkout", R"({"path":"/b/Space_Game/win64/live"})"), "null");
  EXPECT_EQ(opened_path(), "/b/Space_Game/win64/live");
  // The waiting thread lets go of the handle once xdg-open has ended; the fixture's context keeps
  // the other copy. A bound against hanging, not a timing check.
  for (int i = 0; i < 4000 && app_.use_count() > 2; ++i) ::usleep(5000);
  EXPECT_EQ(app_.use_count(), 2);
  EXPECT_TRUE(app_->events_named("open-failed").empty());
}

TEST_F(QuickCommands, CancelOpSetsTheFlagOfTheRunningOperationOnly) {
  // With no running operation, cancel_op still answers null.
  EXPECT_EQ(answer("cancel_op"), "null");  // nothing runs: nothing to cancel
  auto op = std::make_shared<OpHandle>();
  *state_.op.lock() = op;
  EXPECT_FALSE(op->cancelled());  // an earlier cancel does not reach a later operation
  EXPECT_EQ(answer("cancel_op"), "null");
  EXPECT_TRUE(op->cancelled());
  EXPECT_EQ(*state_.op.lock(), op);  // the operation frees its slot itself
}

// A poisoned session lock does not stop cancel_op; only a poisoned operation lock does.
TEST_F(QuickCommands, CancelOpNeedsOnlyTheOperationLock) {
  poison(state_.session);
  EXPECT_EQ(answer("cancel_op"), "null");
  poison(state_.op);
  EXPECT_EQ(answer("cancel_op"), "error: operation lock poisoned");
}

TEST_F(QuickCommands, EverySessionCommandRefusesAPoisonedSession) {
  // Every command that touches the session answers the poisoned-lock error, and none of them
  // writes config.json or desktop.json.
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
