// A generated build goes through stage, push, pull and checkout and comes out byte for byte;
// its next build moves only the chunks that changed, both ways.

#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <map>
#include <set>

#include "tavra/checkout.hpp"
#include "tavra/chunker.hpp"
#include "tavra/remote.hpp"
#include "tavra/scan.hpp"
#include "tavra/store.hpp"
#include "tavra/testing/fake_server.hpp"
#include "tavra/testing/temp_folder.hpp"
#include "tavra/transfer.hpp"
#include "tavra/transfer_plan.hpp"
#include "test_files.hpp"

namespace tavra {
namespace {

namespace fs = std::filesystem;
using testing::read_tree;

// Distinct chunk ids in a build's manifest; the loaded manifest is dereferenced without a check.
std::set<ContentId> chunk_set(const Store& store, const ContentId& build) {
  std::set<ContentId> out;
  const Manifest manifest = *store.load_manifest(build);
  for (const auto& f : manifest) {
    for (const auto& c : f.chunks) out.insert(c.id);
  }
  return out;
}

class EndToEnd : public ::testing::Test {
 protected:
  // Each test gets a server whose data sits in the temp folder and that accepts bearer token "tok"
  // as user "builder".
  void SetUp() override {
    testing::FakeServerConfig config;
    config.data_dir = dir_ / "server";
    config.tokens = {{"tok", "builder"}};
    auto server = testing::FakeServer::start(config);
    ASSERT_TRUE(server.has_value()) << server.error();
    server_ = std::move(*server);
  }
  void TearDown() override {
    // Stops the server and joins its threads before the fixture's members are destroyed.
    server_.reset();
  }

  void generate(const fs::path& dest, bool next) {
    // Both builds use seed 7 and a 40M size; --next asks the generator for the following build. A
    // nonzero exit fails the test.
    const std::string cmd = std::string(TAVRA_WORKLOAD_BIN) + " " + dest.string() + " 40M --seed 7" +
                            (next ? " --next" : "") + " > /dev/null";
    ASSERT_EQ(std::system(cmd.c_str()), 0) << cmd;
  }

  // Bytes of chunk uploads the server received.
  std::uint64_t uploaded_bytes() {
    std::uint64_t sum = 0;
    for (const auto& r : server_->requests()) {
      if (r.method == "PUT" && r.path.starts_with("/chunks/")) sum += r.body_size;
    }
    return sum;
  }

  testing::TempFolder temp_{"tavra-e2e"};
  fs::path dir_ = temp_.path();
  std::unique_ptr<testing::FakeServer> server_;
};

TEST_F(EndToEnd, BuildAndNextBuildRoundTrip) {
  generate(dir_ / "v1", false);
  generate(dir_ / "v2", true);
  const Remote remote(server_->url(), std::optional<std::string>("tok"));
  const Store publisher = *Store::open(dir_ / "publisher");
  const Store player = *Store::open(dir_ / "player");
  const PublishMeta meta{"game", "linux", std::nullopt, std::nullopt, std::nullopt};
  // build_id is left empty here and set before each checkout.
  const CheckoutMarker marker_base{server_->url(), "game", "linux", "main", ""};

  // First build: stage, push, pull into an empty store, check out, compare.
  OpHandle stage_op;
  auto v1 = build_manifest(publisher, dir_ / "v1", stage_chunker(), stage_op);
  ASSERT_TRUE(v1.has_value()) << v1.error().message;
  OpHandle push_op;
  auto pushed = push_build(publisher, remote, v1->id, meta, push_op);
  ASSERT_TRUE(pushed.has_value()) << pushed.error().message;
  // The server starts empty, so every distinct chunk of v1 is uploaded once.
  EXPECT_EQ(pushed->chunks, chunk_set(publisher, v1->id).size());

  OpHandle pull_op;
  auto pulled = pull_build(player, remote, v1->id, pull_op);
  ASSERT_TRUE(pulled.has_value()) << pulled.error().message;
  EXPECT_EQ(pulled->chunks, pushed->chunks);
  EXPECT_EQ(pulled->bytes, pushed->bytes);

  CheckoutMarker marker = marker_base;
  marker.build_id = id_to_hex(v1->id);
  OpHandle install_op;
  auto installed = checkout_build(player, v1->id, dir_ / "checkout", marker, install_op);
  ASSERT_TRUE(installed.has_value()) << installed.error().message;
  const auto source_v1 = read_tree(dir_ / "v1", true);
  EXPECT_EQ(read_tree(dir_ / "checkout", true), source_v1);
  // The file count staged for v1 must match the entries read from its source tree.
  EXPECT_EQ(source_v1.size(), v1->files);

  // Next build: only chunks the first lacks go up, and only those come down.
  OpHandle stage2_op;
  auto v2 = build_manifest(publisher, dir_ / "v2", stage_chunker(), stage2_op);
  ASSERT_TRUE(v2.has_value()) << v2.error().message;
  // Fresh chunks are those of v2 that v1 does not have; fresh_bytes adds a chunk's length for
  // every place it appears in v2, so repeats count more than once.
  const auto old_chunks = chunk_set(publisher, v1->id);
  std::set<ContentId> fresh;
  for (const auto& c : chunk_set(publisher, v2->id)) {
    if (!old_chunks.contains(c)) fresh.insert(c);
  }
  std::uint64_t fresh_bytes = 0;
  const Manifest v2_manifest = *publisher.load_manifest(v2->id);
  for (const auto& f : v2_manifest) {
    for (const auto& c : f.chunks) {
      if (fresh.contains(c.id)) fresh_bytes += c.len;
    }
  }
  // Without fresh chunks the checks below would pass without moving anything.
  ASSERT_FALSE(fresh.empty());

  auto price = plan_publish(publisher, remote, v2->id);
  ASSERT_TRUE(price.has_value());
  // The plan, made before the push, already counts exactly the chunks the server lacks.
  EXPECT_EQ(price->missing_chunks, fresh.size());

  // Clearing the log makes uploaded_bytes and request_count see only the second push and pull.
  server_->clear_requests();
  OpHandle push2_op;
  auto pushed2 = push_build(publisher, remote, v2->id, meta, push2_op);
  ASSERT_TRUE(pushed2.has_value()) << pushed2.error().message;
  EXPECT_EQ(pushed2->chunks, fresh.size());
  EXPECT_EQ(uploaded_bytes(), pushed2->bytes);
  EXPECT_LE(pushed2->bytes, fresh_bytes);  // a chunk repeated inside v2 goes up once

  auto fetch_price = plan_fetch(player, remote, v2->id);
  ASSERT_TRUE(fetch_price.has_value());
  EXPECT_EQ(fetch_price->missing_chunks, fresh.size());

  server_->clear_requests();
  OpHandle pull2_op;
  auto pulled2 = pull_build(player, remote, v2->id, pull2_op);
  ASSERT_TRUE(pulled2.has_value()) << pulled2.error().message;
  EXPECT_EQ(pulled2->chunks, fresh.size());
  EXPECT_EQ(pulled2->bytes, pushed2->bytes);
  // Each fresh chunk is fetched with exactly one GET; chunks from v1 come from the player's store.
  EXPECT_EQ(server_->request_count("/chunks/.*", "GET"), fresh.size());

  marker.build_id = id_to_hex(v2->id);
  OpHandle install2_op;
  // v2 is checked out over v1 in the same folder, and the result must match the v2 source exactly.
  ASSERT_TRUE(checkout_build(player, v2->id, dir_ / "checkout", marker, install2_op).has_value());
  EXPECT_EQ(read_tree(dir_ / "checkout", true), read_tree(dir_ / "v2", true));
}

}  // namespace
}  // namespace tavra
