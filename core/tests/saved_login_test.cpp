// Runs under platform/tests/with-secret-service: a private bus with a fresh, unlocked keyring.
#include "tavra/saved_login.hpp"
#include "tavra/text_rule.hpp"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <sstream>

#include "tavra/platform/child_process.hpp"
#include "tavra/platform/token_protection.hpp"
#include "tavra/settings.hpp"
#include "tavra/testing/scoped_env.hpp"
#include "tavra/testing/temp_folder.hpp"
#include "test_files.hpp"

namespace {

namespace fs = std::filesystem;
using tavra::testing::file_text;
using tavra::testing::write_text;
using tavra::Login;
using tavra::platform::run_process;
using tavra::testing::ScopedEnv;

// Fixture that refuses to run outside the private secret-service wrapper and points HOME at a
// fresh temp folder. It also clears USERPROFILE for its lifetime, and config_ names the file the
// tests inspect.
class SavedLogin : public ::testing::Test {
 protected:
  void SetUp() override {
    const char* marker = std::getenv("TAVRA_PRIVATE_SECRET_SERVICE");
    // A fatal failure in SetUp keeps the test body from running, so no save happens unless the
    // marker is exactly "1".
    ASSERT_TRUE(marker != nullptr && std::string(marker) == "1")
        << "run under platform/tests/with-secret-service so the real keyring is never touched";
    // HOME is set only after the marker check passes. TearDown resets the optional to restore
    // HOME.
    home_env_.emplace("HOME", home_.string());
    config_ = home_ / ".tavra" / "config.json";
  }
  void TearDown() override { home_env_.reset(); }

  // The "token" value as it stands in the file.
  std::string stored_token() const {
    // EXPECT rather than ASSERT, so a parse failure is recorded while callers still get an empty
    // string to compare.
    auto login = tavra::read_login_json(file_text(config_));
    EXPECT_TRUE(login);
    return login ? login->token : std::string();
  }

  tavra::testing::TempFolder temp_{"tavra-login"};
  fs::path home_ = temp_.path();
  fs::path config_;
  ScopedEnv profile_env_{"USERPROFILE", std::nullopt};
  std::optional<ScopedEnv> home_env_;
};

// Saves a login and checks that neither the whole token nor a fragment of it appears in the file's
// bytes. The file must be exactly two-space-indented JSON with no trailing newline, the stored
// token must pass is_protected_token, and load_login must give back the original clear-text login.
TEST_F(SavedLogin, TokenIsStoredProtectedAndNeverInClearText) {
  const Login login{"https://builds.example.com", "tvr_9f8e7d6c5b4a39281706"};
  auto saved = tavra::save_login(login);
  ASSERT_TRUE(saved) << saved.error().message;

  const std::string bytes = file_text(config_);
  EXPECT_EQ(bytes.find(login.token), std::string::npos);
  EXPECT_EQ(bytes.find("9f8e7d6c5b4a"), std::string::npos);
  const std::string token = stored_token();
  EXPECT_TRUE(tavra::platform::is_protected_token(token));
  EXPECT_EQ(bytes, "{\n  \"server\": \"https://builds.example.com\",\n  \"token\": \"" + token + "\"\n}");
  // Masking with perms::all drops any set-id or sticky bits, so this demands mode 0600 exactly:
  // owner read and write, nothing for group or others.
  EXPECT_EQ(fs::status(config_).permissions() & fs::perms::all, fs::perms::owner_read | fs::perms::owner_write);

  EXPECT_EQ(tavra::load_login(), login);
}

// The probe runs as a separate process. "load-matches" exits 0 when it reads the login this
// process saved. "save" then writes a new login that this process must load, so the protected
// token works in both directions between processes.
TEST_F(SavedLogin, AnotherProcessReadsTheProtectedLogin) {
  ASSERT_TRUE(tavra::save_login({"https://s", "tvr_first"}));
  auto reader = run_process(TAVRA_SETTINGS_PROBE, {"load-matches", "https://s", "tvr_first"});
  ASSERT_TRUE(reader);
  EXPECT_EQ(reader->exit_code, 0);

  auto writer = run_process(TAVRA_SETTINGS_PROBE, {"save", "https://t", "tvr_second"});
  ASSERT_TRUE(writer);
  ASSERT_EQ(writer->exit_code, 0) << writer->standard_output;
  EXPECT_EQ(tavra::load_login(), (Login{"https://t", "tvr_second"}));
}

// Signing out saves an empty token. The file then holds a plain empty string, not a protected
// value, and it loads back as an empty token.
TEST_F(SavedLogin, SignOutWritesAnEmptyToken) {
  ASSERT_TRUE(tavra::save_login({"https://s", "tvr_live"}));
  ASSERT_TRUE(tavra::save_login({"https://s", ""}));
  EXPECT_EQ(file_text(config_), "{\n  \"server\": \"https://s\",\n  \"token\": \"\"\n}");
  EXPECT_EQ(tavra::load_login(), (Login{"https://s", ""}));
}

// A file with a clear-text token and an extra "theme" key still loads. The next save rewrites only
// server and token, protecting the token and dropping "theme".
TEST_F(SavedLogin, ClearTextTokenLoadsAndIsProtectedAtTheNextSave) {
  write_text(config_, "{\"server\": \"https://s\", \"token\": \"tvr_legacy\", \"theme\": \"dark\"}");
  auto loaded = tavra::load_login();
  ASSERT_EQ(loaded, (Login{"https://s", "tvr_legacy"}));

  ASSERT_TRUE(tavra::save_login(*loaded));
  const std::string bytes = file_text(config_);
  EXPECT_EQ(bytes.find("tvr_legacy"), std::string::npos);
  EXPECT_EQ(bytes.find("theme"), std::string::npos);
  EXPECT_TRUE(tavra::platform::is_protected_token(stored_token()));
  EXPECT_EQ(tavra::load_login(), loaded);
}

TEST_F(SavedLogin, UnreadableLoginsLoadAsNone) {
  ASSERT_TRUE(tavra::save_login({"https://s", "tvr_x"}));
  std::string sealed = stored_token();
  std::string tampered = sealed;
  // Flips the sixth character from the end between 'A' and 'B', so the tampered token always
  // differs from the sealed one by exactly one character.
  tampered[tampered.size() - 6] = tampered[tampered.size() - 6] == 'A' ? 'B' : 'A';
  const std::string cases[] = {
      "{\"server\": \"https://s\"}",
      "{\"token\": \"t\"}",
      "{\"server\": 1, \"token\": \"t\"}",
      "{\"server\": \"https://s\", \"token\": null}",
      "{\"server\": \"https://s\", \"token\": [\"t\"]}",
      "{\"server\": \"a\", \"token\": \"t\", \"token\": \"u\"}",
      "[\"https://s\"]",
      "{\"server\": \"https://s\", \"token\": \"t\"",
      "{\"server\": \"https://s\", \"token\": \"" + tampered + "\"}",
      "{\"server\": \"https://s\\u0000x\", \"token\": \"t\"}",
      "{\"server\": \"https://" + std::string(tavra::max_server_url_bytes, 's') + "\", \"token\": \"t\"}",
      "{\"server\": \"https://s\", \"token\": \"t\\u0000x\"}",
      "{\"server\": \"https://s\", \"token\": \"" + std::string(tavra::max_access_token_bytes + 1, 't') + "\"}",
  };
  for (const std::string& text : cases) {
    SCOPED_TRACE(text);
    write_text(config_, text);
    EXPECT_EQ(tavra::load_login(), std::nullopt);
  }
  // A missing config file also loads as nullopt.
  fs::remove(config_);
  EXPECT_EQ(tavra::load_login(), std::nullopt);

  // A two-element array of server and sealed token is accepted, unlike the one-element array
  // above.
  write_text(config_, "[\"https://s\", \"" + sealed + "\"]");
  EXPECT_EQ(tavra::load_login(), (Login{"https://s", "tvr_x"}));
}

// Points the session bus at a socket path that does not exist, so the probe child finds no
// keyring. The save must exit with code 2 and print a non-empty message that does not contain the
// token. The file must also stay byte-for-byte as it was.
TEST_F(SavedLogin, WithoutASecretServiceSaveFailsAndLeavesTheFileAlone) {
  const std::string before = "{\n  \"server\": \"https://old\",\n  \"token\": \"\"\n}";
  write_text(config_, before);
  // A process of its own: this one may already be connected to the private bus.
  ScopedEnv bus("DBUS_SESSION_BUS_ADDRESS", "unix:path=" + (home_ / "no-bus").string());

  // The child inherits the bus address set by ScopedEnv above.
  auto failed = run_process(TAVRA_SETTINGS_PROBE, {"save", "https://new", "tvr_secret"});
  ASSERT_TRUE(failed);
  EXPECT_EQ(failed->exit_code, 2);
  EXPECT_NE(failed->standard_output, "");
  EXPECT_EQ(failed->standard_output.find("tvr_secret"), std::string::npos);
  EXPECT_EQ(file_text(config_), before);

  // Signing out needs no keyring.
  auto sign_out = run_process(TAVRA_SETTINGS_PROBE, {"save", "https://new", ""});
  ASSERT_TRUE(sign_out);
  // With the same missing bus, an empty-token save still succeeds and rewrites the file.
  EXPECT_EQ(sign_out->exit_code, 0) << sign_out->standard_output;
  EXPECT_EQ(file_text(config_), "{\n  \"server\": \"https://new\",\n  \"token\": \"\"\n}");
}

}  // namespace
