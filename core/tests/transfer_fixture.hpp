/*
 * Gives each test its own temporary folder holding a local store and a fake build server that
 * accepts the token "tok", plus a Remote client bound to that server. SetUp clears leftovers
 * first, then starts the server, builds the client and opens the store "local". TearDown undoes
 * these steps. Tests fill stores through stored_chunks and check them with expect_store_sound.
 */
#pragma once
// A local store and a test build server side by side, with helpers to make builds.

#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <random>

#include "tavra/remote.hpp"
#include "tavra/store.hpp"
#include "tavra/testing/fake_server.hpp"

namespace tavra::testing {

// Each byte is the low 8 bits of one 64-bit draw, so the same seed always yields the same bytes.
inline std::vector<std::uint8_t> random_bytes(std::size_t n, std::uint64_t seed) {
  std::mt19937_64 rng(seed);
  std::vector<std::uint8_t> out(n);
  for (auto& b : out) b = static_cast<std::uint8_t>(rng());
  return out;
}

class TransferFixture : public ::testing::Test {
 protected:
  void SetUp() override {
    // The process id and test name keep concurrent runs and sibling tests apart; remove_all drops
    // what an earlier run under the same name left.
    dir_ = std::filesystem::temp_directory_path() /
           ("tavra-transfer-" + std::to_string(::getpid()) + "-" +
            ::testing::UnitTest::GetInstance()->current_test_info()->name());
    std::filesystem::remove_all(dir_);
    testing::FakeServerConfig config;
    config.data_dir = dir_ / "server";
    config.tokens = {{"tok", "tester"}};
    auto server = testing::FakeServer::start(config);
    ASSERT_TRUE(server.has_value()) << server.error();
    server_ = std::move(*server);
    remote_ = std::make_unique<Remote>(server_->url(), std::optional<std::string>("tok"));
    store_ = open_store("local");
  }
  void TearDown() override {
    // The server is stopped before its data folder under dir_ is removed; the error_code overload
    // keeps a failed removal from throwing.
    server_.reset();
    std::error_code ec;
    std::filesystem::remove_all(dir_, ec);
  }

  // Stores under different names live side by side in dir_ and share the one server.
  Store open_store(const std::string& name) {
    auto s = Store::open(dir_ / name);
    EXPECT_TRUE(s.has_value());
    return *s;
  }

  // Puts each chunk in `store` and returns the refs in order.
  std::vector<ChunkRef> stored_chunks(const Store& store, const std::vector<std::vector<std::uint8_t>>& chunks) {
    std::vector<ChunkRef> refs;
    for (const auto& c : chunks) {
      const ContentId id = content_id_of(c);
      EXPECT_TRUE(store.put_chunk(id, c).has_value());
      refs.push_back({id, static_cast<std::uint32_t>(c.size())});
    }
    return refs;
  }

  // Every object in the store hashes to its name.
  static void expect_store_sound(const Store& store) {
    // Entries that are not regular files are skipped. The id's hex is the folder name followed by
    // the file name, and a name that does not parse ends the check.
    for (const auto& e : std::filesystem::recursive_directory_iterator(store.root / "objects")) {
      if (!e.is_regular_file()) continue;
      const std::string hex = e.path().parent_path().filename().string() + e.path().filename().string();
      auto id = id_from_hex(hex);
      ASSERT_TRUE(id.has_value()) << e.path();
      EXPECT_TRUE(store.read_chunk(*id).has_value()) << e.path();
    }
  }

  std::filesystem::path dir_;
  std::unique_ptr<testing::FakeServer> server_;
  std::unique_ptr<Remote> remote_;
  Store store_;
};

}  // namespace tavra::testing
