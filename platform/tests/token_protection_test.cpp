// Runs under with-secret-service: a private bus with a fresh, unlocked keyring.
#include "tavra/platform/token_protection.hpp"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <cstdlib>
#include <regex>
#include <thread>
#include <vector>

#include "tavra/platform/child_process.hpp"
#include "tavra/testing/scoped_env.hpp"
#include "tavra/testing/temp_folder.hpp"

namespace {

namespace fs = std::filesystem;
using tavra::platform::protect_token;
using tavra::platform::protected_token_prefix;
using tavra::platform::run_process;
using tavra::platform::unprotect_token;

// The exact text that both protect_token and unprotect_token give for a locked default collection;
// the unreachable-bus test also uses it to show that error is a different one.
const std::string kLocked = "the keyring is locked: unlock it and try again";

// Calls one Secret Service method over the session bus through gdbus, passing the argument as
// gdbus text; the result carries gdbus's exit code and captured output.
tavra::IoResult<tavra::platform::ProcessOutput> secrets_call(const std::string& path, const std::string& method,
                                                             const std::string& arg) {
  return run_process("gdbus", {"call", "--session", "--dest", "org.freedesktop.secrets", "--object-path", path,
                               "--method", method, arg});
}

// Counts the key items tagged purpose=token-protection by counting "/collection/" in the search
// reply, one per item path; -1 when gdbus cannot run.
int count_key_items() {
  auto r = secrets_call("/org/freedesktop/secrets", "org.freedesktop.Secret.Service.SearchItems",
                        "{'purpose': 'token-protection'}");
  EXPECT_TRUE(r && r->exit_code == 0);
  if (!r) return -1;
  const std::string& out = r->standard_output;
  int n = 0;
  // Searching again from at + 1 steps past the current match, so each occurrence is counted once.
  for (std::size_t at = out.find("/collection/"); at != std::string::npos; at = out.find("/collection/", at + 1)) ++n;
  return n;
}

// Resolves the "default" alias to its collection's object path, then locks that collection; the
// later tests rely on it staying locked.
void lock_default_collection() {
  auto alias = secrets_call("/org/freedesktop/secrets", "org.freedesktop.Secret.Service.ReadAlias", "default");
  ASSERT_TRUE(alias && alias->exit_code == 0);
  std::smatch m;
  // The first single-quoted text in the alias reply is taken as the object path.
  ASSERT_TRUE(std::regex_search(alias->standard_output, m, std::regex("'([^']+)'")));
  auto locked = secrets_call("/org/freedesktop/secrets", "org.freedesktop.Secret.Service.Lock",
                             "[objectpath '" + m[1].str() + "']");
  ASSERT_TRUE(locked && locked->exit_code == 0) << (locked ? locked->standard_error : locked.error().message);
}

// A well-formed protected value that no key of this keyring sealed.
std::string foreign_protected_value() {
  // Base64 characters after the prefix, so the value parses and only decryption or key lookup can
  // reject it.
  return std::string(protected_token_prefix) + "AAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAA";
}

class TokenProtection : public ::testing::Test {
 protected:
  // An ASSERT failing in SetUp stops the test body, so no test here reaches a keyring unless the
  // marker is exactly "1".
  void SetUp() override {
    const char* marker = std::getenv("TAVRA_PRIVATE_SECRET_SERVICE");
    ASSERT_TRUE(marker != nullptr && std::string(marker) == "1")
        << "run under platform/tests/with-secret-service so the real keyring is never touched";
  }

  tavra::testing::TempFolder temp_{"tavra-token"};
  fs::path dir_ = temp_.path();
  // The same lock file is handed to the probe processes, so concurrent key creation goes through
  // one lock.
  fs::path lock_ = dir_ / "keyring.lock";
};

TEST_F(TokenProtection, RoundTripsWithoutTheClearTokenInTheStoredText) {
  // Covers a plain token, the empty token, a 4096-byte one, and one with a quote, a backslash, a
  // newline and UTF-8 bytes.
  const std::string tokens[] = {"tvr_0123456789abcdef", "", std::string(4096, 'k'), "t\"o\\k\ne\xC3\xA9n \xE2\x9C\x93"};
  for (const std::string& token : tokens) {
    SCOPED_TRACE(token.substr(0, 20));
    auto stored = protect_token(token, lock_);
    ASSERT_TRUE(stored) << stored.error().message;
    EXPECT_TRUE(tavra::platform::is_protected_token(*stored));
    // find("") always returns 0, so the empty token cannot be checked this way.
    if (!token.empty()) {
      EXPECT_EQ(stored->find(token), std::string::npos);
    }
    // A fresh nonce each time: equal tokens do not give equal texts.
    auto again = protect_token(token, lock_);
    ASSERT_TRUE(again);
    EXPECT_NE(*stored, *again);
    auto clear = unprotect_token(*stored);
    ASSERT_TRUE(clear) << clear.error().message;
    EXPECT_EQ(*clear, token);
  }
  // Every protect call in the loop reuses one key item instead of adding its own.
  EXPECT_EQ(count_key_items(), 1);
}

TEST_F(TokenProtection, ClearTextIsReadAsItIs) {
  // None of these starts with the exact protected prefix (another version tag, or a leading
  // space), so each is returned unchanged.
  for (const std::string clear : {"tvr_plain", "", "tavra-protected:v2:abc", " tavra-protected:v1:"}) {
    auto r = unprotect_token(clear);
    ASSERT_TRUE(r) << r.error().message;
    EXPECT_EQ(*r, clear);
  }
}

TEST_F(TokenProtection, DamagedOrForeignValuesFail) {
  auto stored = protect_token("tvr_secret", lock_);
  ASSERT_TRUE(stored) << stored.error().message;
  std::string flipped = *stored;
  // Changes one character 20 places past the prefix between 'A' and 'B', which keeps the text
  // valid base64.
  char& c = flipped[protected_token_prefix.size() + 20];
  c = c == 'A' ? 'B' : 'A';
  struct Case {
    std::string value;
    std::string message;
  };
  // Cutting 4 characters keeps whole base64 groups and only shortens the sealed data, so
  // decryption fails; cutting 1 breaks the base64 and reads as damaged; the bare prefix decodes to
  // nothing and still counts as a decryption failure.
  const Case cases[] = {
      {flipped, "the saved token cannot be decrypted with the keyring's key"},
      {foreign_protected_value(), "the saved token cannot be decrypted with the keyring's key"},
      {stored->substr(0, stored->size() - 4), "the saved token cannot be decrypted with the keyring's key"},
      {stored->substr(0, stored->size() - 1), "the saved token is damaged"},
      {std::string(protected_token_prefix) + "not base64!", "the saved token is damaged"},
      {std::string(protected_token_prefix), "the saved token cannot be decrypted with the keyring's key"},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.value);
    auto r = unprotect_token(k.value);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().message, k.message);
  }
}

TEST_F(TokenProtection, AnotherProcessRecoversTheToken) {
  auto stored = protect_token("tvr_shared", lock_);
  ASSERT_TRUE(stored) << stored.error().message;
  // The probe runs in its own process and exits 0 only when the stored text unprotects to the
  // expected token.
  auto mine = run_process(TAVRA_TOKEN_PROBE, {"matches", *stored, "tvr_shared"});
  ASSERT_TRUE(mine);
  EXPECT_EQ(mine->exit_code, 0) << mine->standard_output;

  auto theirs = run_process(TAVRA_TOKEN_PROBE, {"protect", "tvr_theirs", lock_.string()});
  ASSERT_TRUE(theirs);
  ASSERT_EQ(theirs->exit_code, 0) << theirs->standard_output;
  // The probe prints only the protected text on success, so its whole output is the stored value.
  auto clear = unprotect_token(theirs->standard_output);
  ASSERT_TRUE(clear) << clear.error().message;
  EXPECT_EQ(*clear, "tvr_theirs");
}

// Eight probes started at once with one lock file must end up sharing a single key item, and each
// token must still unprotect here.
TEST_F(TokenProtection, ProcessesCreatingTheKeyTogetherShareOne) {
  constexpr int kProcesses = 8;
  std::vector<tavra::IoResult<tavra::platform::ProcessOutput>> results(kProcesses);
  std::vector<std::thread> threads;
  for (int i = 0; i < kProcesses; ++i) {
    // i is captured by value; results is sized up front, so each thread writes its own slot and no
    // reallocation happens.
    threads.emplace_back([&, i] {
      results[i] = run_process(TAVRA_TOKEN_PROBE, {"protect", "tvr_" + std::to_string(i), lock_.string()});
    });
  }
  for (std::thread& t : threads) t.join();
  for (int i = 0; i < kProcesses; ++i) {
    ASSERT_TRUE(results[i]);
    ASSERT_EQ(results[i]->exit_code, 0) << results[i]->standard_output;
    auto clear = unprotect_token(results[i]->standard_output);
    ASSERT_TRUE(clear) << clear.error().message;
    EXPECT_EQ(*clear, "tvr_" + std::to_string(i));
  }
  EXPECT_EQ(count_key_items(), 1);
}

TEST_F(TokenProtection, WithoutAKeyUnprotectSaysSo) {
  auto r = unprotect_token(foreign_protected_value());
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().message, "the keyring holds no key for the saved token");
  // A failed unprotect does not create a key.
  EXPECT_EQ(count_key_items(), 0);
}

TEST_F(TokenProtection, UnreachableServiceGivesTheServicesError) {
  // In a process of its own: this one may already hold a connection to the private bus.
  tavra::testing::ScopedEnv bus("DBUS_SESSION_BUS_ADDRESS", "unix:path=" + (dir_ / "no-bus").string());
  auto r = run_process(TAVRA_TOKEN_PROBE, {"protect", "tvr_x", lock_.string()});
  ASSERT_TRUE(r);
  // Exit code 2 is the probe's failure code; its output must be a real error, not the locked text,
  // and must not echo the token.
  EXPECT_EQ(r->exit_code, 2);
  EXPECT_NE(r->standard_output, "");
  EXPECT_NE(r->standard_output, kLocked);
  EXPECT_EQ(r->standard_output.find("tvr_x"), std::string::npos);
}

// Locking cannot be undone without a prompt, so these come last in the file (and each test
// runs with a fresh keyring under ctest anyway).
TEST_F(TokenProtection, LockedKeyringIsToldApartFromAMissingKey) {
  // A key exists before locking, so a locked keyring must be reported even though the key is
  // there.
  auto stored = protect_token("tvr_before_lock", lock_);
  ASSERT_TRUE(stored) << stored.error().message;
  lock_default_collection();

  auto clear = unprotect_token(*stored);
  ASSERT_FALSE(clear);
  EXPECT_EQ(clear.error().message, kLocked);
  auto again = protect_token("tvr_after_lock", lock_);
  ASSERT_FALSE(again);
  EXPECT_EQ(again.error().message, kLocked);
}

TEST_F(TokenProtection, LockedKeyringWithoutAKeyIsNotMistakenForAMissingKey) {
  // No key exists yet, so both calls must report the lock rather than a missing key.
  lock_default_collection();
  auto created = protect_token("tvr_x", lock_);
  ASSERT_FALSE(created);
  EXPECT_EQ(created.error().message, kLocked);
  auto clear = unprotect_token(foreign_protected_value());
  ASSERT_FALSE(clear);
  EXPECT_EQ(clear.error().message, kLocked);
}

}  // namespace
