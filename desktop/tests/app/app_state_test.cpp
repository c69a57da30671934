// The poison mark, the session copy and the session write-back.

#include "app/app_state.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>

#include "tavra/testing/scoped_env.hpp"
#include "tavra/testing/temp_folder.hpp"

namespace tavra::desktop {
namespace {

namespace fs = std::filesystem;

// One session with one target. Each call builds an equal but separate value, so tests compare
// against a fresh call.
Session sample_session() {
  return Session{"https://builds.example", "tok", "/builds", "Space Game",
                 {LocalTarget{"Space Game", "win64", "live", "/builds/Space_Game/win64/live", "ab12"}}};
}

// Binary mode, so the file's bytes are compared exactly, line ends included.
std::string read_text(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

// Three holders: one catches its own exception, one releases before throwing, and one throws while
// holding. Only the third sets the mark.
TEST(PoisonMutex, MarkIsSetOnlyWhenAnExceptionLeavesTheHoldersScope) {
  PoisonMutex<int> m(1);
  // Caught inside the scope: the holder did not fail.
  {
    auto g = m.lock();
    try {
      throw std::runtime_error("handled");
    } catch (const std::runtime_error&) {
    }
    *g = 2;
  }
  // Released before the exception: not a failure while holding.
  try {
    auto g = m.lock();
    // After release the guard no longer holds the lock, so the throw below does not count.
    g.release();
    throw std::runtime_error("after release");
  } catch (const std::runtime_error&) {
  }
  {
    auto g = m.lock();
    ASSERT_TRUE(g);
    // The value written by the first holder, whose handled exception set no mark.
    EXPECT_EQ(*g, 2);
  }
  EXPECT_FALSE(m.poisoned());

  try {
    auto g = m.lock();
    *g = 3;
    throw std::runtime_error("holder failed");
  } catch (const std::runtime_error&) {
  }
  EXPECT_TRUE(m.poisoned());
  // For good: every later lock sees it, and the lock itself is free again.
  for (int i = 0; i < 3; ++i) EXPECT_FALSE(m.lock());
}

// Edits the live session after copying, including a nested target, and then edits the copy, so the
// copy is shown to be separate both ways.
TEST(SessionCopy, CopySharesNothingWithTheLiveValue) {
  AppState state(sample_session());
  auto copy = copy_session(state);
  ASSERT_TRUE(copy);
  {
    auto live = state.session.lock();
    live->server = "https://other";
    live->game = "Other";
    live->targets[0].path = "/elsewhere";
    live->targets.push_back(LocalTarget{"g", "p", "n", "/x", "id"});
  }
  EXPECT_EQ(*copy, sample_session());
  // And changing the copy leaves the live value alone.
  copy->targets.clear();
  // Two targets: the sample's one plus the one pushed above.
  EXPECT_EQ(state.session.lock()->targets.size(), 2u);
}

class WriteBack : public ::testing::Test {
 protected:
  ::tavra::testing::TempFolder temp_{"tavra-app-state"};
  fs::path home_ = temp_.path();
};

TEST_F(WriteBack, ChangesTheLiveSessionAndSavesDesktopJson) {
  // The settings home is taken from USERPROFILE here, so the save lands in the temporary folder.
  tavra::testing::ScopedEnv profile("USERPROFILE", home_.string());
  AppState state(sample_session());
  ASSERT_TRUE(write_back_session(state, [](Session& s) { s.game = "Moon"; }));
  EXPECT_EQ(state.session.lock()->game, "Moon");
  EXPECT_NE(read_text(home_ / ".tavra" / "desktop.json").find("\"game\": \"Moon\""), std::string::npos);
}

TEST_F(WriteBack, FailedSaveKeepsTheChangeInMemory) {
  // A plain file where the home folder should be makes creating the settings folder fail.
  std::ofstream(home_ / "file") << "x";
  tavra::testing::ScopedEnv profile("USERPROFILE", (home_ / "file").string());
  AppState state(sample_session());
  auto saved = write_back_session(state, [](Session& s) { s.game = "Moon"; });
  ASSERT_FALSE(saved);
  EXPECT_EQ(saved.error(), "Not a directory (os error 20)");
  EXPECT_EQ(state.session.lock()->game, "Moon");
}

TEST_F(WriteBack, PoisonedSessionRefusesCopyAndWriteBack) {
  tavra::testing::ScopedEnv profile("USERPROFILE", home_.string());
  AppState state(sample_session());
  try {
    auto live = state.session.lock();
    // The throw with the guard held poisons the session lock.
    live->game = "half-done";
    throw std::runtime_error("holder failed");
  } catch (const std::runtime_error&) {
  }
  EXPECT_EQ(copy_session(state).error(), "session lock poisoned");
  bool changed = false;
  EXPECT_EQ(write_back_session(state, [&](Session&) { changed = true; }).error(), "session lock poisoned");
  EXPECT_FALSE(changed);
  // The refused write-back neither ran its edit nor wrote the file.
  EXPECT_FALSE(fs::exists(home_ / ".tavra" / "desktop.json"));
  // The operation slot has its own mark.
  EXPECT_TRUE(operation_running(state));
}

#ifndef NDEBUG
TEST(AppStateDeathTest, SessionAndOperationLocksAreNeverHeldTogether) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  AppState state;
  // In builds without NDEBUG, holding both locks at once aborts with a message containing the text
  // below.
  EXPECT_DEATH(
      {
        auto session = state.session.lock();
        auto slot = state.op.lock();
      },
      "two locks of one group");
  // One after the other is fine, in either order.
  { auto slot = state.op.lock(); }
  { auto session = state.session.lock(); }
}
#endif

}  // namespace
}  // namespace tavra::desktop
