// open_checkout through the dispatcher, with a stand-in file manager.

#include <sys/stat.h>

#include <string>
#include <vector>

#include "app/start_session.hpp"
#include "session_commands.hpp"
#include "tavra/op_handle.hpp"

namespace tavra::desktop::testing {
namespace {

class OpenCheckout : public SessionCommands {
 protected:
  void SetUp() override {
    // A stand-in file manager that records the folder it was asked to show, and its environment
    // before that.
    const fs::path tool = bin_ / "xdg-open";
    write_text(tool, "#!/bin/sh\n/usr/bin/env > \"" + environment_.string() + "\"\nprintf '%s' \"$1\" > \"" +
                         opened_.string() + ".tmp\"\n/bin/mv \"" + opened_.string() + ".tmp\" \"" +
                         opened_.string() + "\"\n");
    ::chmod(tool.c_str(), 0755);
    set_session(Session{"", "", "/b", "Space Game", {kLive}});
  }

  // Waits for the stand-in to have run (it is detached from us).
  std::string opened_path() {
    for (int i = 0; i < 2000 && !fs::exists(opened_); ++i) ::usleep(5000);
    return read_text(opened_);
  }

  fs::path bin_ = home_ / "bin";
  fs::path opened_ = home_ / "opened";
  fs::path environment_ = home_ / "environment";
  ScopedEnv path_{"PATH", bin_.string()};
};

TEST_F(OpenCheckout, ShowsASavedCheckoutInTheFileManager) {
  EXPECT_EQ(answer("open_checkout", R"({"path":"/b/Space_Game/win64/live"})"), "null");
  EXPECT_EQ(opened_path(), "/b/Space_Game/win64/live");
}

TEST_F(OpenCheckout, TheFileManagerDoesNotReceiveTheAccessTokenStartUpRead) {
  ScopedEnv server("TAVRA_SERVER", "http://env");
  ScopedEnv token("TAVRA_TOKEN", "tvr_from_the_environment");
  Session started = load_start_session();
  ASSERT_EQ(started.token, "tvr_from_the_environment");
  started.build_root = "/b";
  started.targets = {kLive};
  set_session(std::move(started));

  EXPECT_EQ(answer("open_checkout", R"({"path":"/b/Space_Game/win64/live"})"), "null");
  EXPECT_EQ(opened_path(), "/b/Space_Game/win64/live");
  const std::string environment = read_text(environment_);
  EXPECT_NE(environment.find("TAVRA_SERVER=http://env\n"), std::string::npos);  // the child's environment was read
  EXPECT_EQ(environment.find("TAVRA_TOKEN"), std::string::npos);
  EXPECT_EQ(environment.find("tvr_from_the_environment"), std::string::npos);
}

TEST_F(OpenCheckout, OnlyTheExactSavedPathIsKnown) {
  for (const char* path : {"/b/Space_Game/win64/Live", "/B/space_game/win64/live", "/b/Space_Game/win64/live/",
                           "/b/Space_Game/win64/live ", "/b/Space_Game/win64/./live", ""}) {
    EXPECT_EQ(answer("open_checkout", std::string(R"({"path":")") + path + "\"}"), "error: unknown managed checkout")
        << path;
  }
  EXPECT_FALSE(fs::exists(opened_));
}

TEST_F(OpenCheckout, AFileManagerThatCannotStartAnswersTheSystemsText) {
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
  for (const Case& c : cases) {
    SCOPED_TRACE(c.script);
    write_text(bin_ / "xdg-open", "#!/bin/sh\n" + c.script + "\n");
    EXPECT_EQ(answer("open_checkout", R"({"path":"/b/Space_Game/win64/live"})"), "null");
    EXPECT_TRUE(app_->wait_for_event("open-failed", c.payload));
  }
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

}  // namespace
}  // namespace tavra::desktop::testing
