// A token sign-in on a desktop without a Secret Service: signed in for this run, the token never
// written, and the reply says why the login was not saved. A program of its own, never run inside
// with-secret-service: libsecret keeps the first connection it makes for the whole process.

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <memory>
#include <string>

#include "app/desktop_prefs.hpp"
#include "commands/sign_in.hpp"
#include "tavra/json.hpp"
#include "tavra/saved_login.hpp"
#include "tavra/settings.hpp"
#include "tavra/testing/fake_server.hpp"
#include "tavra/testing/scoped_env.hpp"
#include "tavra/testing/temp_folder.hpp"
#include "test_server.hpp"

namespace {

namespace fs = std::filesystem;
using namespace tavra::desktop;
using tavra::testing::ScopedEnv;

std::string text_of(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), {}};
}

class SignInWithoutKeyringTest : public ::testing::Test {
 protected:
  void SetUp() override {
    server_ = tavra::desktop::testing::start_test_server(folder_.path() / "server", {{"tok-alice", "alice"}});
    ASSERT_TRUE(server_);
  }

  tavra::testing::TempFolder folder_;
  fs::path home_ = folder_.path() / "home";
  ScopedEnv home_env_{"HOME", home_.string()};
  ScopedEnv profile_env_{"USERPROFILE", std::nullopt};
  // A session bus address where nothing listens: the Secret Service cannot be reached, and no
  // bus is started in its place.
  ScopedEnv bus_env_{"DBUS_SESSION_BUS_ADDRESS", "unix:path=" + (folder_.path() / "no-bus").string()};
  std::unique_ptr<tavra::testing::FakeServer> server_;
  AppState state_{Session{"", "", "", "Skyfall Arena", {}}};
  Runtime rt_;
};

TEST_F(SignInWithoutKeyringTest, SignsInForThisRunSavesNoTokenAndSaysWhy) {
  const std::string url = server_->url();
  // An older sign-in saved on this machine (a clear token, as older files may hold).
  fs::create_directories(home_ / ".tavra");
  std::ofstream(home_ / ".tavra" / "config.json") << R"({"server": "https://old.example.com", "token": "old-token"})";

  auto answer = run_and_wait(rt_, login(CommandContext{rt_, state_, nullptr}, {url, "tok-alice", "/abs/root"}));
  ASSERT_TRUE(answer) << answer.error().text;
  auto reply = tavra::json::read<LoginResult>(*answer);
  ASSERT_TRUE(reply) << *answer;
  EXPECT_EQ(reply->user, "alice");
  EXPECT_EQ(reply->not_saved.rfind("no Secret Service keyring is reachable on this desktop (", 0), 0u) << reply->not_saved;

  // Signed in for this run.
  EXPECT_EQ(*copy_session(state_), (Session{url, "tok-alice", "/abs/root", "Skyfall Arena", {}}));
  auto resumed = run_and_wait(rt_, resume(CommandContext{rt_, state_, nullptr}));
  ASSERT_TRUE(resumed) << resumed.error().text;

  // Saved: the build root, the preferences, and the server with an empty token, so the next start
  // asks for the token instead of resuming the older sign-in. The token is in no file.
  EXPECT_EQ(tavra::load_build_root(), fs::path("/abs/root"));
  EXPECT_EQ(tavra::load_login(), (tavra::Login{url, ""}));
  EXPECT_EQ(load_desktop_prefs(), (DesktopPrefs{"Skyfall Arena", {}}));
  for (const auto& e : fs::recursive_directory_iterator(home_)) {
    if (e.is_regular_file()) {
      EXPECT_EQ(text_of(e.path()).find("tok-alice"), std::string::npos) << e.path();
    }
  }
}

TEST_F(SignInWithoutKeyringTest, AConfigFileThatCannotBeWrittenStillFailsTheSignIn) {
  fs::create_directories(home_ / ".tavra" / "config.json");
  auto answer =
      run_and_wait(rt_, login(CommandContext{rt_, state_, nullptr}, {server_->url(), "tok-alice", "/abs/root"}));
  ASSERT_FALSE(answer);
  EXPECT_EQ(answer.error().text.rfind("could not save login: no Secret Service keyring is reachable", 0), 0u) << answer.error().text;
  EXPECT_EQ(*copy_session(state_), (Session{"", "", "", "Skyfall Arena", {}}));
}

}  // namespace
