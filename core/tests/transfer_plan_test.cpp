/*
 * Tests for plan_fetch and plan_publish, which count a build's total and missing chunks and bytes
 * against the fake server. The Plan fixture stores chunks of 1000, 2000 and 3000 bytes locally and
 * saves a two-file manifest. The tests check these counts, which server requests each plan makes,
 * and the errors it returns. A final test fixes the JSON key order of TransferPlan.
 */
#include "tavra/transfer_plan.hpp"

#include <gtest/gtest.h>

#include "transfer_fixture.hpp"

namespace tavra {
namespace {

using testing::random_bytes;
using testing::Fault;

class Plan : public testing::TransferFixture {
 protected:
  void SetUp() override {
    TransferFixture::SetUp();
    a_ = random_bytes(1000, 1);
    b_ = random_bytes(2000, 2);
    c_ = random_bytes(3000, 3);
    refs_ = stored_chunks(store_, {a_, b_, c_});
    // Chunk a is shared by both files.
    manifest_ = {{"one", {refs_[0], refs_[1]}}, {"two", {refs_[0], refs_[2]}}};
    id_ = *store_.save_manifest(manifest_);
  }

  std::vector<std::uint8_t> a_, b_, c_;
  std::vector<ChunkRef> refs_;
  Manifest manifest_;
  ContentId id_;
};

TEST_F(Plan, FetchOfAManifestOnlyOnTheServer) {
  ASSERT_TRUE(server_->put_chunk(a_).has_value());
  ASSERT_TRUE(server_->put_chunk(b_).has_value());
  ASSERT_TRUE(server_->put_chunk(c_).has_value());
  ASSERT_TRUE(server_->put_manifest(manifest_).has_value());

  const Store other = open_store("other");
  ASSERT_TRUE(other.put_chunk(refs_[1].id, b_).has_value());
  // Other holds only b, so a and c are missing: 2 chunks and 1000 + 3000 = 4000 bytes.
  auto plan = plan_fetch(other, *remote_, id_);
  ASSERT_TRUE(plan.has_value()) << plan.error().message;
  EXPECT_EQ(*plan, (TransferPlan{3, 2, 6000, 4000}));
  // The verified manifest now sits in the store.
  EXPECT_EQ(*other.load_manifest(id_), manifest_);

  // Everything local: nothing missing, no server request.
  server_->clear_requests();
  // With the manifest and every chunk local, the plan is answered without contacting the server.
  EXPECT_EQ(*plan_fetch(store_, *remote_, id_), (TransferPlan{3, 0, 6000, 0}));
  EXPECT_TRUE(server_->requests().empty());
}

TEST_F(Plan, FetchFailsWhenNeitherSideHasTheManifest) {
  const Store other = open_store("other");
  auto plan = plan_fetch(other, *remote_, id_);
  ASSERT_FALSE(plan.has_value());
  // rfind at position 0 tests that the message starts with the server's 404.
  EXPECT_EQ(plan.error().message.rfind("http 404", 0), 0u) << plan.error().message;
}

TEST_F(Plan, PublishCountsThePresenceReply) {
  ASSERT_TRUE(server_->put_chunk(b_).has_value());
  auto plan = plan_publish(store_, *remote_, id_);
  ASSERT_TRUE(plan.has_value()) << plan.error().message;
  // The server holds only b, and the reply names a and c as missing.
  EXPECT_EQ(*plan, (TransferPlan{3, 2, 6000, 4000}));
  EXPECT_EQ(server_->request_count("/have", "POST"), 1u);
  // The request body is three 16-byte ids, 48 bytes in all.
  EXPECT_EQ(server_->requests().back().body_size, 3u * 16);

  // A reply listing one chunk twice counts it twice.
  std::string twice(reinterpret_cast<const char*>(refs_[2].id.bytes.data()), 16);
  twice += twice;
  server_->add_fault(Fault{.method = "POST", .path_regex = "/have", .kind = Fault::Kind::status, .status = 200, .body = twice});
  EXPECT_EQ(*plan_publish(store_, *remote_, id_), (TransferPlan{3, 2, 6000, 6000}));

  server_->clear_faults();
  server_->add_fault(Fault{.method = "POST", .path_regex = "/have", .kind = Fault::Kind::status, .status = 200,
                           .body = std::string(17, 'x')});
  auto bad = plan_publish(store_, *remote_, id_);
  ASSERT_FALSE(bad.has_value());
  EXPECT_EQ(bad.error().message, "malformed /have response");
}

TEST_F(Plan, EmptyManifestAndMissingLocalBuild) {
  const ContentId empty = *store_.save_manifest({{"nothing", {}}});
  // No chunks means every count is zero, for fetch as for publish.
  EXPECT_EQ(*plan_fetch(store_, *remote_, empty), TransferPlan{});
  EXPECT_EQ(*plan_publish(store_, *remote_, empty), TransferPlan{});
  // Publish still asks /have, with an empty body.
  EXPECT_EQ(server_->requests().back().body_size, 0u);

  const Store other = open_store("other");
  server_->clear_requests();
  // Other has no copy of the manifest, and publish fails before any request goes out.
  auto plan = plan_publish(other, *remote_, id_);
  ASSERT_FALSE(plan.has_value());
  EXPECT_TRUE(server_->requests().empty());
}

TEST(PlanJson, KeysInOrder) {
  // Keys follow the member order, which is also the order of the braced TransferPlan values above.
  EXPECT_EQ(json::write_compact(TransferPlan{1, 2, 3, 4}),
            R"({"total_chunks":1,"missing_chunks":2,"total_bytes":3,"missing_bytes":4})");
}

}  // namespace
}  // namespace tavra
