// The session the program starts with: which of desktop.json, the environment, config.json
// and settings.json decides each part, and that start-up changes no file.

#include "app/start_session.hpp"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <string>

#include "tavra/testing/scoped_env.hpp"
#include "tavra/testing/temp_folder.hpp"
#include "tavra/text_rule.hpp"

namespace tavra::desktop {
namespace {

namespace fs = std::filesystem;
using tavra::testing::ScopedEnv;

const LocalTarget kLive{"Space Game", "win64", "live", "/b/Space_Game/win64/live", "0123abcd"};

class StartSession : public ::testing::Test {
 protected:
  StartSession() { fs::create_directories(dir_); }

  void write(const std::string& name, const std::string& text) { std::ofstream(dir_ / name, std::ios::binary) << text; }

  // Every file below the home folder with its bytes.
  std::map<std::string, std::string> files() const {
    std::map<std::string, std::string> out;
    for (const auto& e : fs::recursive_directory_iterator(home_)) {
      std::ifstream in(e.path(), std::ios::binary);
      std::stringstream s;
      s << in.rdbuf();
      out[e.path().string()] = s.str();
    }
    return out;
  }

  // A saved login whose token is in clear text, which the reader takes as it is.
  void save_login_file() { write("config.json", R"({"server":"http://saved","token":"saved-token"})"); }

  ::tavra::testing::TempFolder temp_{"tavra-start"};
  fs::path home_ = temp_.path();
  fs::path dir_ = home_ / ".tavra";
  ScopedEnv profile_{"USERPROFILE", home_.string()};
  ScopedEnv server_{"TAVRA_SERVER", std::nullopt};
  ScopedEnv token_{"TAVRA_TOKEN", std::nullopt};
};

TEST_F(StartSession, NothingSavedGivesAnEmptySession) { EXPECT_EQ(load_start_session(), Session{}); }

TEST_F(StartSession, EverythingSavedIsGathered) {
  save_login_file();
  write("settings.json", R"({"build_root":"/srv/builds"})");
  write("desktop.json", R"({"game":"Space Game","targets":[["Space Game","win64","live","/b/Space_Game/win64/live","0123abcd"]]})");
  const auto before = files();
  EXPECT_EQ(load_start_session(), (Session{"http://saved", "saved-token", "/srv/builds", "Space Game", {kLive}}));
  EXPECT_EQ(files(), before);  // start-up writes nothing
}

TEST_F(StartSession, TheEnvironmentDecidesTheSignInWhenTavraServerIsSet) {
  struct Case {
    std::optional<std::string> server, token;
    std::string want_server, want_token;
  };
  const std::vector<Case> cases = {
      // set but empty: an empty server, the token kept, config.json unread
      {"", "env-token", "", "env-token"},
      // kept as given: neither trimmed nor cleaned
      {"  http://h:1/ ", "t", "  http://h:1/ ", "t"},
      // no TAVRA_TOKEN: an empty token, not the saved one
      {"http://env", std::nullopt, "http://env", ""},
      // a token that is not valid UTF-8 counts as unset
      {"http://env", std::string("t\xff"), "http://env", ""},
      // so does one longer than any request may carry; one at the limit is kept
      {"http://env", std::string(max_access_token_bytes + 1, 't'), "http://env", ""},
      {"http://env", std::string(max_access_token_bytes, 't'), "http://env", std::string(max_access_token_bytes, 't')},
      // a server that is not valid UTF-8 counts as unset: the saved login decides
      {std::string("http://\xc3("), "env-token", "http://saved", "saved-token"},
      {std::nullopt, "env-token", "http://saved", "saved-token"},
  };
  save_login_file();
  for (const Case& c : cases) {
    ScopedEnv server("TAVRA_SERVER", c.server);
    ScopedEnv token("TAVRA_TOKEN", c.token);
    Session s = load_start_session();
    EXPECT_EQ(s.server, c.want_server) << c.server.value_or("(unset)");
    EXPECT_EQ(s.token, c.want_token) << c.server.value_or("(unset)");
    // Whichever source decided, the token no longer reaches programs started from here on.
    EXPECT_EQ(std::getenv("TAVRA_TOKEN"), nullptr) << c.server.value_or("(unset)");
  }
}

TEST_F(StartSession, TavraServerLeavesABrokenConfigJsonUnread) {
  write("config.json", "{ not json");
  ScopedEnv server("TAVRA_SERVER", "http://env");
  ScopedEnv token("TAVRA_TOKEN", "t");
  Session s = load_start_session();
  EXPECT_EQ(s.server, "http://env");
  EXPECT_EQ(s.token, "t");
}

TEST_F(StartSession, DesktopJsonWithOnlyAGameOrBrokenIsTakenLeniently) {
  write("desktop.json", R"({"game":"Space Game"})");
  Session only_game = load_start_session();
  EXPECT_EQ(only_game.game, "Space Game");
  EXPECT_TRUE(only_game.targets.empty());

  for (const std::string broken : {"{\"game\":", "{\"game\":\"a\",\"game\":\"b\"}", "[1,2,3]", ""}) {
    write("desktop.json", broken);
    Session s = load_start_session();
    EXPECT_EQ(s.game, "") << broken;
    EXPECT_TRUE(s.targets.empty()) << broken;
    std::ifstream in(dir_ / "desktop.json", std::ios::binary);
    EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), {}), broken);  // left untouched
  }
}

TEST_F(StartSession, AGameTheSystemWouldCutOrTooLongToCarryIsDroppedAndTheTargetsKept) {
  const std::string target = R"([["G","win64","live","/b/G/win64/live","0123abcd"]])";
  for (const std::string& game : {std::string(R"(a\u0000b)"), std::string(1025, 'g')}) {
    write("desktop.json", R"({"game":")" + game + R"(","targets":)" + target + "}");
    Session s = load_start_session();
    EXPECT_EQ(s.game, "") << game.substr(0, 20);
    EXPECT_EQ(s.targets.size(), 1u);
  }
  write("desktop.json", R"({"game":")" + std::string(1024, 'g') + R"("})");
  EXPECT_EQ(load_start_session().game, std::string(1024, 'g'));
}

TEST_F(StartSession, ATargetWhosePathHoldsANulIsDropped) {
  write("desktop.json", R"({"game":"G","targets":[["G","win64","live","/b/G/win64/live\u0000/../../x","0123abcd"],)"
                        R"(["G","win64","main","/b/G/win64/main","4567cdef"]]})");
  Session s = load_start_session();
  ASSERT_EQ(s.targets.size(), 1u);
  EXPECT_EQ(s.targets[0].path, "/b/G/win64/main");
}

TEST_F(StartSession, NoUsableSettingsJsonGivesAnEmptyBuildRoot) {
  EXPECT_EQ(load_start_session().build_root, "");  // none at all
  for (const std::string text :
       {R"({"build_root":""})", "{ broken", R"({"other":"x"})", R"({"build_root":"/b\u0000x"})"}) {
    write("settings.json", text);
    EXPECT_EQ(load_start_session().build_root, "") << text;
  }
}

}  // namespace
}  // namespace tavra::desktop
