#pragma once
// A test build server, a private home folder and store, and the command layer's state and
// runtime, for the catalogue and storage command tests.

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "app/app_state.hpp"
#include "app/command_context.hpp"
#include "app/runtime.hpp"
#include "app/session.hpp"
#include "tavra/checkout.hpp"
#include "tavra/remote.hpp"
#include "tavra/store.hpp"
#include "tavra/testing/fake_server.hpp"
#include "tavra/testing/scoped_env.hpp"
#include "tavra/testing/temp_folder.hpp"
#include "tavra/transfer.hpp"
#include "test_server.hpp"

namespace tavra::desktop::testing {

using ::tavra::testing::ScopedEnv;

namespace fs = std::filesystem;

inline std::vector<std::uint8_t> bytes_of(std::string_view s) { return {s.begin(), s.end()}; }

inline std::string file_text(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), {}};
}

inline void write_text(const fs::path& p, std::string_view text) {
  fs::create_directories(p.parent_path());
  std::ofstream(p, std::ios::binary) << text;
}

class CommandFixture : public ::testing::Test {
 protected:
  void SetUp() override {
    fs::create_directories(dir_ / "home");
    server_ = start_test_server(dir_ / "server", {{"tok", "tester"}});
    ASSERT_TRUE(server_);
    build_root_ = (dir_ / "builds").string();
    state_ = std::make_unique<AppState>(Session{server_->url(), "tok", build_root_, "", {}});
  }

  void TearDown() override {
    rt_.reset();
    server_.reset();
  }

  // The live session, for setting up and inspecting: session_guard()->game = "x"; the lock is
  // released at the end of the full expression.
  PoisonMutex<Session>::Guard session_guard() { return state_->session.lock(); }

  CommandResult run(asio::awaitable<CommandResult> task) { return run_and_wait(*rt_, std::move(task)); }
  CommandContext context() { return {*rt_, *state_, nullptr}; }

  // A build of `files` (path -> content, one chunk each) on the server; its id.
  ContentId seed_build(const std::string& game, const std::string& platform,
                       const std::map<std::string, std::string>& files) {
    Manifest manifest;
    for (const auto& [path, content] : files) {
      auto id = server_->put_chunk(bytes_of(content));
      EXPECT_TRUE(id.has_value());
      manifest.push_back({path, {{*id, static_cast<std::uint32_t>(content.size())}}});
    }
    ::tavra::testing::SeedBuild meta;
    meta.game = game;
    meta.platform = platform;
    auto id = server_->add_build(manifest, meta);
    EXPECT_TRUE(id.has_value()) << id.error();
    return *id;
  }

  // What a fetch leaves behind: the build pulled into the store and checked out with its
  // marker at `target.path`.
  void make_checkout(const LocalTarget& target) {
    auto store = Store::open(dir_ / "store");
    ASSERT_TRUE(store.has_value());
    auto id = id_from_hex(target.build_id);
    ASSERT_TRUE(id.has_value());
    const Remote remote(server_->url(), std::optional<std::string>("tok"));
    OpHandle op;
    auto pulled = pull_build(*store, remote, *id, op);
    ASSERT_TRUE(pulled.has_value()) << pulled.error().display();
    const CheckoutMarker marker{server_->url(), target.game, target.platform, target.name, target.build_id};
    auto checked = checkout_build(*store, *id, target.path, marker, op);
    ASSERT_TRUE(checked.has_value()) << checked.error().display();
  }

  ::tavra::testing::TempFolder temp_{"tavra-commands"};
  fs::path dir_ = temp_.path();
  ScopedEnv profile_{"USERPROFILE", (dir_ / "home").string()};
  ScopedEnv store_{"TAVRA_STORE", (dir_ / "store").string()};
  std::unique_ptr<::tavra::testing::FakeServer> server_;
  std::string build_root_;
  std::unique_ptr<AppState> state_;
  std::unique_ptr<Runtime> rt_ = std::make_unique<Runtime>();
};

}  // namespace tavra::desktop::testing
