// Two processes checking out into one folder that they reach under two names: through a
// link to the build root, or each with its own store. A child process checks a build out and
// is held inside its writing step by a chunk object that is a pipe, fed only once this
// process has tried its own checkout and delete lock of the same folder.

#include <fcntl.h>
#include <gtest/gtest.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <thread>

#include "tavra/checkout.hpp"
#include "test_files.hpp"

extern char** environ;

namespace tavra {
namespace {

namespace fs = std::filesystem;
using testing::read_tree;
using testing::Tree;

// The owner the helper writes into its marker: the stream "live" unless named otherwise.
CheckoutMarker marker_for(const ContentId& id, const std::string& name = "live") {
  return {"local", "game", "platform", name, id_to_hex(id)};
}

Tree checkout_tree(Tree files, const ContentId& id, const std::string& name = "live") {
  files[kCheckoutMarkerFile] = checkout_marker_json(marker_for(id, name)) + "\n";
  return files;
}

std::span<const std::uint8_t> bytes_of(const std::string& s) {
  return {reinterpret_cast<const std::uint8_t*>(s.data()), s.size()};
}

// A build of one file per entry, each file one chunk.
ContentId put_build(const Store& store, const Tree& files) {
  Manifest m;
  for (const auto& [path, content] : files) {
    const ContentId id = content_id_of(bytes_of(content));
    EXPECT_TRUE(store.put_chunk(id, bytes_of(content)).has_value());
    m.push_back({path, {{id, static_cast<std::uint32_t>(content.size())}}});
  }
  auto id = store.save_manifest(m);
  EXPECT_TRUE(id.has_value());
  return *id;
}

class CheckoutLockTest : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = fs::temp_directory_path() / ("tavra-checkout-lock-test-" + std::to_string(::getpid()) + "-" +
                                        ::testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::remove_all(dir_);
    fs::create_directories(dir_ / "builds");
    child_store_ = *Store::open(dir_ / "store");
  }
  void TearDown() override { fs::remove_all(dir_); }

  // A build in the child's store whose one chunk object is a pipe.
  ContentId held_build() {
    const ContentId id = put_build(child_store_, {{"f", held_}});
    held_pipe_ = child_store_.object_path(content_id_of(bytes_of(held_)));
    fs::remove(held_pipe_);
    EXPECT_EQ(::mkfifo(held_pipe_.c_str(), 0600), 0);
    return id;
  }

  // Starts the helper checking `id` out into `target` (its marker naming `name`), and returns
  // once it reads the pipe: it is then inside its writing step. The pipe's write end is in
  // pipe_; what the helper says goes to child_said().
  void start_child(const ContentId& id, const fs::path& target, const std::string& name = "live") {
    std::vector<std::string> args = {TAVRA_CRASH_CHILD, "checkout", child_store_.root.string(), id_to_hex(id),
                                     target.string(),   name};
    std::vector<char*> argv;
    for (auto& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    ASSERT_EQ(::posix_spawn_file_actions_init(&actions), 0);
    ASSERT_EQ(::posix_spawn_file_actions_addopen(&actions, 2, said_path().c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600),
              0);
    const int spawned = ::posix_spawn(&child_, argv[0], &actions, nullptr, argv.data(), environ);
    ::posix_spawn_file_actions_destroy(&actions);
    ASSERT_EQ(spawned, 0);
    // Opening the write end without waiting succeeds once a reader has the pipe open.
    for (;;) {
      pipe_ = ::open(held_pipe_.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
      if (pipe_ >= 0) break;
      ASSERT_EQ(errno, ENXIO);
      int status = 0;
      ASSERT_EQ(::waitpid(child_, &status, WNOHANG), 0) << "the helper ended before reading its chunk";
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    ASSERT_EQ(::fcntl(pipe_, F_SETFL, 0), 0);
  }

  // Feeds the pipe and waits for the helper; true when it succeeded.
  bool finish_child() {
    const bool fed = ::write(pipe_, held_.data(), held_.size()) == static_cast<ssize_t>(held_.size());
    ::close(pipe_);
    int status = 0;
    const bool waited = ::waitpid(child_, &status, 0) == child_;
    return fed && waited && WIFEXITED(status) && WEXITSTATUS(status) == 0;
  }

  fs::path said_path() const { return dir_ / "child-stderr"; }
  std::string child_said() const { return testing::file_text(said_path()); }

  // What this process meets while the helper checks out into the folder it reaches as `mine`.
  void expect_refused_meanwhile(const Store& store, const fs::path& mine) {
    const std::string running = "another checkout into " + mine.string() + " is running";
    const ContentId other = put_build(store, {{"f", "other"}});
    OpHandle op;
    auto second = checkout_build(store, other, mine, marker_for(other), op);
    EXPECT_EQ(second ? "checked out" : second.error().message, running);
    auto deleting = lock_checkout_target(mine);
    EXPECT_EQ(deleting ? "locked" : deleting.error().message, running);
  }

  fs::path dir_;
  Store child_store_;
  const std::string held_ = "held up in staging";
  fs::path held_pipe_;
  pid_t child_ = 0;
  int pipe_ = -1;
};

TEST_F(CheckoutLockTest, ALinkedBuildRootMeetsTheSameLock) {
  const fs::path target = dir_ / "builds" / "live";
  fs::create_directory_symlink(dir_ / "builds", dir_ / "linked");
  const fs::path linked = dir_ / "linked" / "live";
  // An earlier checkout is there, so that the target's lock is taken as well as the swap
  // folder's.
  OpHandle op;
  const ContentId old = put_build(child_store_, {{"f", "old"}});
  ASSERT_TRUE(checkout_build(child_store_, old, target, marker_for(old), op).has_value());

  const ContentId held = held_build();
  start_child(held, target);
  expect_refused_meanwhile(child_store_, linked);
  EXPECT_EQ(read_tree(target), checkout_tree({{"f", "old"}}, old));
  ASSERT_TRUE(finish_child());
  EXPECT_EQ(read_tree(target), checkout_tree({{"f", held_}}, held));
}

TEST_F(CheckoutLockTest, TwoStoresMeetTheSameLock) {
  const fs::path target = dir_ / "builds" / "live";
  const Store other_store = *Store::open(dir_ / "other-store");
  // A first checkout: nothing at the target yet, only the swap folder to meet.
  const ContentId held = held_build();
  start_child(held, target);
  expect_refused_meanwhile(other_store, target);
  EXPECT_FALSE(fs::exists(target));
  ASSERT_TRUE(finish_child());
  EXPECT_EQ(read_tree(target), checkout_tree({{"f", held_}}, held));
}

// While the helper writes, someone moves the checked target away (or, on a first checkout,
// makes a folder where there was none) and puts a folder of their own there. The helper's
// swap must neither replace nor delete it.
TEST_F(CheckoutLockTest, AFolderPutAtTheTargetMeanwhileIsNeverReplaced) {
  struct Case {
    const char* label;
    bool earlier_checkout;  // whether the helper updates a checkout or makes the first one
    std::string name;       // the marker's stream name, "build:{id}" for a pinned copy
  };
  const Case cases[] = {
      {"update of a stream", true, "live"},
      {"update of a pinned copy", true, "build:pinned"},
      {"first checkout of a stream", false, "live"},
      {"first checkout of a pinned copy", false, "build:pinned"},
  };
  int round = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    const fs::path target = dir_ / "builds" / ("t" + std::to_string(round));
    const fs::path moved = dir_ / ("moved" + std::to_string(round++));
    const Tree mine = {{"notes.txt", "the user's own"}, {"sub/more.txt", "and more"}};
    const ContentId old = put_build(child_store_, {{"f", "old"}});
    if (c.earlier_checkout) {
      OpHandle op;
      ASSERT_TRUE(checkout_build(child_store_, old, target, marker_for(old, c.name), op).has_value());
    }
    start_child(held_build(), target, c.name);
    if (HasFatalFailure()) return;
    if (c.earlier_checkout) fs::rename(target, moved);
    for (const auto& [path, content] : mine) testing::write_text(target / path, content);

    EXPECT_FALSE(finish_child());
    EXPECT_EQ(child_said(), "crash child: target " + target.string() + " was replaced while the checkout ran\n");
    EXPECT_EQ(read_tree(target), mine);
    if (c.earlier_checkout) {
      EXPECT_EQ(read_tree(moved), checkout_tree({{"f", "old"}}, old, c.name));
    }
  }
}

}  // namespace
}  // namespace tavra
