#include "tavra/transfer.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/resource.h>

#include <atomic>
#include <chrono>
#include <fstream>
#include <mutex>
#include <new>
#include <set>
#include <thread>

#include "chunk_map.hpp"
#include "tavra/base/file_write.hpp"
#include "tavra/transfer_plan.hpp"
#include "transfer_fixture.hpp"
#include "transfer_pool.hpp"

namespace tavra {
namespace {

using testing::random_bytes;
using testing::Fault;

class Transfer : public testing::TransferFixture {
 protected:
  // A build of `n` distinct chunks in three files, the first chunk also used by the last file.
  Manifest make_build(const Store& store, int n, std::size_t chunk_size = 4096) {
    std::vector<std::vector<std::uint8_t>> chunks;
    for (int i = 0; i < n; ++i) chunks.push_back(random_bytes(chunk_size + static_cast<std::size_t>(i), 100 + static_cast<std::uint64_t>(i)));
    const auto refs = stored_chunks(store, chunks);
    Manifest m;
    const std::size_t third = refs.size() / 3;
    m.push_back({"a.bin", {refs.begin(), refs.begin() + static_cast<std::ptrdiff_t>(third)}});
    m.push_back({"b/c.bin", {refs.begin() + static_cast<std::ptrdiff_t>(third), refs.end()}});
    m.push_back({"d.bin", {refs.front(), refs.front()}});
    return m;
  }

  std::uint64_t unique_bytes(const Manifest& m) {
    std::uint64_t sum = 0;
    for (const auto& [id, len] : build_chunk_map(m).lengths) sum += len;
    return sum;
  }

  // Publishes the build straight into the server (seeding), returning its id.
  ContentId seed_server(const Manifest& m, const Store& from) {
    for (const auto& [id, len] : build_chunk_map(m).lengths) {
      auto bytes = from.read_chunk(id);
      EXPECT_TRUE(bytes.has_value());
      EXPECT_TRUE(server_->put_chunk(*bytes).has_value());
    }
    auto id = server_->put_manifest(m);
    EXPECT_TRUE(id.has_value());
    return *id;
  }

  static std::string have_body(const std::vector<ContentId>& ids) {
    std::string body;
    for (const auto& id : ids) body.append(reinterpret_cast<const char*>(id.bytes.data()), 16);
    return body;
  }

  PublishMeta meta() {
    PublishMeta m;
    m.game = "game";
    m.platform = "win64";
    return m;
  }
};

TEST_F(Transfer, PushThenPullRoundTrip) {
  const Manifest m = make_build(store_, 30);
  const ContentId id = *store_.save_manifest(m);
  OpHandle op;
  auto pushed = push_build(store_, *remote_, id, meta(), op);
  ASSERT_TRUE(pushed.has_value()) << pushed.error().message;
  EXPECT_EQ(pushed->chunks, 30u);  // the shared chunk once
  EXPECT_EQ(pushed->bytes, unique_bytes(m));
  EXPECT_EQ(op.total.load(), unique_bytes(m));
  EXPECT_EQ(op.done.load(), unique_bytes(m));
  EXPECT_TRUE(server_->has_manifest(id));
  EXPECT_EQ(server_->request_count("/chunks/.*", "PUT"), 30u);

  // Publishing again uploads nothing but the manifest.
  OpHandle again;
  auto repeat = push_build(store_, *remote_, id, meta(), again);
  ASSERT_TRUE(repeat.has_value());
  EXPECT_EQ(*repeat, (TransferTotals{0, 0}));
  EXPECT_EQ(server_->request_count("/chunks/.*", "PUT"), 30u);
  EXPECT_EQ(server_->request_count("/manifests/.*", "PUT"), 2u);

  // Pull into an empty store.
  const Store other = open_store("other");
  OpHandle pull_op;
  auto pulled = pull_build(other, *remote_, id, pull_op);
  ASSERT_TRUE(pulled.has_value()) << pulled.error().message;
  EXPECT_EQ(pulled->chunks, 30u);
  EXPECT_EQ(pulled->bytes, unique_bytes(m));
  EXPECT_EQ(pull_op.done.load(), pull_op.total.load());
  EXPECT_EQ(server_->request_count("/chunks/.*", "GET"), 30u);
  EXPECT_EQ(*other.load_manifest(id), m);
  expect_store_sound(other);

  // Everything present: no chunk request, counters zeroed.
  OpHandle noop;
  noop.total = 5;
  noop.done = 5;
  EXPECT_EQ(*pull_build(other, *remote_, id, noop), (TransferTotals{0, 0}));
  EXPECT_EQ(noop.total.load(), 0u);
  EXPECT_EQ(noop.done.load(), 0u);
  EXPECT_EQ(server_->request_count("/chunks/.*", "GET"), 30u);
}

// Objects are linked in without a flush, so a power cut can leave one empty or short: one of
// another size than the manifest gives counts as missing, for the plan as for the pull, which
// writes it anew. So does anything at an object's path that is no regular file: a folder (with
// files in it) or a link to nothing is removed and the object written in its place.
TEST_F(Transfer, AnObjectOfTheWrongSizeIsFetchedAgain) {
  const Manifest m = make_build(store_, 6);
  const ContentId id = seed_server(m, store_);
  const Store other = open_store("other");
  OpHandle op;
  ASSERT_TRUE(pull_build(other, *remote_, id, op).has_value());
  const ChunkMap map = build_chunk_map(m);
  const ContentId emptied = map.keys[0];
  const ContentId shortened = map.keys[1];
  const ContentId folder = map.keys[2];
  const ContentId dangling = map.keys[3];
  std::ofstream(other.object_path(emptied), std::ios::binary | std::ios::trunc);
  const auto whole = *store_.read_chunk(shortened);
  std::ofstream(other.object_path(shortened), std::ios::binary | std::ios::trunc)
      .write(reinterpret_cast<const char*>(whole.data()), static_cast<std::streamsize>(whole.size() / 2));
  std::filesystem::remove(other.object_path(folder));
  std::filesystem::create_directories(other.object_path(folder) / "inner");
  std::ofstream(other.object_path(folder) / "inner" / "left.bin") << "left behind";
  std::filesystem::remove(other.object_path(dangling));
  std::filesystem::create_symlink(dir_ / "nowhere", other.object_path(dangling));
  const std::uint64_t damaged_bytes =
      *map.find(emptied) + *map.find(shortened) + *map.find(folder) + *map.find(dangling);

  auto plan = plan_fetch(other, *remote_, id);
  ASSERT_TRUE(plan.has_value()) << plan.error().message;
  EXPECT_EQ(plan->missing_chunks, 4u);
  EXPECT_EQ(plan->missing_bytes, damaged_bytes);

  server_->clear_requests();
  OpHandle again;
  auto pulled = pull_build(other, *remote_, id, again);
  ASSERT_TRUE(pulled.has_value()) << pulled.error().message;
  EXPECT_EQ(*pulled, (TransferTotals{4, damaged_bytes}));
  EXPECT_EQ(server_->request_count("/chunks/.*", "GET"), 4u);
  for (const ContentId& c : {folder, dangling}) {
    EXPECT_TRUE(std::filesystem::is_regular_file(std::filesystem::symlink_status(other.object_path(c))));
    EXPECT_TRUE(other.read_chunk(c).has_value());
  }
  expect_store_sound(other);
}

// Sending the manifest is the point of no return: a cancel before it is honoured even when no
// chunk is left to upload (nothing published), and one after it is refused.
TEST_F(Transfer, ACancelBeforeTheManifestIsHonouredAndOneAfterItRefused) {
  const Manifest first = make_build(store_, 5);
  const ContentId first_id = *store_.save_manifest(first);
  OpHandle up;
  ASSERT_TRUE(push_build(store_, *remote_, first_id, meta(), up).has_value());
  // The same chunks under other names: the server lacks only the manifest.
  Manifest renamed = first;
  renamed.front().path = "renamed.bin";
  const ContentId id = *store_.save_manifest(renamed);
  const std::size_t manifests_before = server_->request_count("/manifests/.*", "PUT");

  OpHandle cancelled_op;
  ASSERT_TRUE(cancelled_op.request_cancel());
  auto cancelled = push_build(store_, *remote_, id, meta(), cancelled_op);
  ASSERT_FALSE(cancelled);
  EXPECT_EQ(cancelled.error().kind, ErrorKind::cancelled);
  EXPECT_EQ(cancelled.error().message, "operation cancelled");
  EXPECT_FALSE(server_->has_manifest(id));
  EXPECT_EQ(server_->request_count("/manifests/.*", "PUT"), manifests_before);

  // Past the point: the callback runs before the manifest goes out, a cancel is refused and
  // the build is published.
  OpHandle through;
  std::size_t manifests_at_point = 0;
  bool refused = false;
  auto published = push_build(store_, *remote_, id, meta(), through, [&] {
    manifests_at_point = server_->request_count("/manifests/.*", "PUT");
    refused = !through.request_cancel();
  });
  ASSERT_TRUE(published) << published.error().message;
  EXPECT_EQ(manifests_at_point, manifests_before);
  EXPECT_TRUE(refused);
  EXPECT_TRUE(through.in_final_step());
  EXPECT_FALSE(through.cancelled());
  EXPECT_TRUE(server_->has_manifest(id));
}

TEST_F(Transfer, ManifestWithoutChunks) {
  const Manifest m{{"empty.txt", {}}};
  const ContentId id = *store_.save_manifest(m);
  OpHandle op;
  EXPECT_EQ(*push_build(store_, *remote_, id, meta(), op), (TransferTotals{0, 0}));
  const auto reqs = server_->requests();
  ASSERT_GE(reqs.size(), 2u);
  EXPECT_EQ(reqs[reqs.size() - 2].path, "/have");
  EXPECT_EQ(reqs[reqs.size() - 2].body_size, 0u);
  EXPECT_EQ(reqs.back().path, "/manifests/" + id_to_hex(id));

  const Store other = open_store("other");
  OpHandle pull_op;
  EXPECT_EQ(*pull_build(other, *remote_, id, pull_op), (TransferTotals{0, 0}));
  EXPECT_EQ(server_->request_count("/chunks/.*"), 0u);
}

TEST_F(Transfer, PresenceReplyListingAChunkTwiceUploadsItTwice) {
  const Manifest m = make_build(store_, 3);
  const ContentId id = *store_.save_manifest(m);
  const ContentId first = m[1].chunks[0].id;
  // The server holds the rest, so the manifest is accepted once `first` is there.
  for (const auto& [c, len] : build_chunk_map(m).lengths) {
    if (c != first) {
      ASSERT_TRUE(server_->put_chunk(*store_.read_chunk(c)).has_value());
    }
  }
  server_->clear_requests();
  ContentId stranger;
  stranger.bytes.fill(0xee);
  server_->add_fault(Fault{.method = "POST", .path_regex = "/have", .kind = Fault::Kind::status, .status = 200,
                           .body = have_body({first, stranger, first})});
  OpHandle op;
  auto pushed = push_build(store_, *remote_, id, meta(), op);
  ASSERT_TRUE(pushed.has_value()) << pushed.error().message;
  // The stranger was never offered: not uploaded, not counted.
  EXPECT_EQ(pushed->chunks, 2u);
  EXPECT_EQ(pushed->bytes, 2u * m[1].chunks[0].len);
  EXPECT_EQ(op.total.load(), 2u * m[1].chunks[0].len);
  EXPECT_TRUE(server_->has_manifest(id));
  EXPECT_EQ(server_->request_count("/chunks/" + id_to_hex(first), "PUT"), 2u);
  EXPECT_EQ(server_->request_count("/chunks/.*", "PUT"), 2u);
}

TEST_F(Transfer, CancelBeforeTheStartMovesNothing) {
  const Manifest m = make_build(store_, 6);
  const ContentId id = *store_.save_manifest(m);
  OpHandle op;
  op.cancel = true;
  auto pushed = push_build(store_, *remote_, id, meta(), op);
  ASSERT_FALSE(pushed.has_value());
  EXPECT_EQ(pushed.error().message, "operation cancelled");
  EXPECT_EQ(server_->request_count("/chunks/.*"), 0u);
  EXPECT_EQ(server_->request_count("/manifests/.*"), 0u);

  const ContentId on_server = seed_server(m, store_);
  const Store other = open_store("other");
  OpHandle pull_op;
  pull_op.cancel = true;
  auto pulled = pull_build(other, *remote_, on_server, pull_op);
  ASSERT_FALSE(pulled.has_value());
  EXPECT_EQ(pulled.error().message, "fetch cancelled");
  EXPECT_EQ(server_->request_count("/chunks/.*", "GET"), 0u);
}

TEST_F(Transfer, CancelInTheMiddleStopsAtTheNextChunk) {
  const Manifest m = make_build(store_, 48);
  const ContentId id = *store_.save_manifest(m);
  // Slow enough uploads that the canceller wakes well before the last of the 48, even on a
  // loaded machine.
  server_->add_fault(Fault{.method = "PUT", .path_regex = "/chunks/.*", .kind = Fault::Kind::delay, .status = 0, .body = {}, .delay_ms = 200});
  OpHandle op;
  std::thread canceller([&] {
    while (op.done.load() == 0) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    op.cancel = true;
  });
  auto pushed = push_build(store_, *remote_, id, meta(), op);
  canceller.join();
  ASSERT_FALSE(pushed.has_value());
  EXPECT_EQ(pushed.error().message, "operation cancelled");
  const std::size_t sent = server_->request_count("/chunks/.*", "PUT");
  EXPECT_LT(sent, 48u);
  EXPECT_EQ(server_->request_count("/manifests/.*"), 0u);
  std::this_thread::sleep_for(std::chrono::milliseconds(200));
  EXPECT_EQ(server_->request_count("/chunks/.*", "PUT"), sent);  // nothing after the return
}

TEST_F(Transfer, ResetOnEveryAttemptGivesUpAfterFive) {
  const Manifest m = make_build(store_, 1);
  const ContentId id = seed_server(m, store_);
  const Store other = open_store("other");
  ASSERT_TRUE(other.save_manifest(m).has_value());
  server_->add_fault(Fault{.method = "GET", .path_regex = "/chunks/.*", .kind = Fault::Kind::reset_before_body, .status = 0, .body = {}});
  // A client with no pooled connection: libcurl resends a request once by itself when a reused
  // connection turns out dead, which would blur the count of our own attempts.
  const Remote fresh(server_->url(), std::optional<std::string>("tok"));
  OpHandle op;
  const auto start = std::chrono::steady_clock::now();
  auto pulled = pull_build(other, fresh, id, op);
  const auto waited = std::chrono::steady_clock::now() - start;
  ASSERT_FALSE(pulled.has_value());
  EXPECT_TRUE(is_retryable(pulled.error())) << pulled.error().message;
  EXPECT_EQ(server_->request_count("/chunks/.*", "GET"), 5u);
  // Pauses of 200 + 400 + 800 + 1,600 ms between the attempts.
  EXPECT_GE(waited, std::chrono::milliseconds(3000));
  EXPECT_EQ(op.done.load(), 0u);
  EXPECT_FALSE(other.has_chunk(m[1].chunks[0].id));
}

TEST_F(Transfer, ResetTwiceThenSuccess) {
  const Manifest m = make_build(store_, 2);
  const ContentId id = seed_server(m, store_);
  const Store other = open_store("other");
  const ContentId victim = m[1].chunks[0].id;
  server_->add_fault(Fault{.method = "GET", .path_regex = "/chunks/" + id_to_hex(victim),
                           .kind = Fault::Kind::reset_mid_body, .status = 0, .body = {}, .delay_ms = 0, .extra_bytes = 0, .times = 2});
  OpHandle op;
  auto pulled = pull_build(other, *remote_, id, op);
  ASSERT_TRUE(pulled.has_value()) << pulled.error().message;
  EXPECT_EQ(server_->request_count("/chunks/" + id_to_hex(victim), "GET"), 3u);
  EXPECT_EQ(op.done.load(), op.total.load());
  expect_store_sound(other);
}

TEST_F(Transfer, StatusFailureIsFinalAndTheOtherPiecesFinish) {
  const Manifest m = make_build(store_, 24);
  const ContentId id = seed_server(m, store_);
  const Store other = open_store("other");
  const ContentId victim = m[1].chunks[0].id;
  server_->add_fault(Fault{.method = "GET", .path_regex = "/chunks/" + id_to_hex(victim), .kind = Fault::Kind::status,
                           .status = 503, .body = "  busy \n"});
  OpHandle op;
  auto pulled = pull_build(other, *remote_, id, op);
  ASSERT_FALSE(pulled.has_value());
  EXPECT_EQ(pulled.error().message, "http 503: busy");
  EXPECT_EQ(server_->request_count("/chunks/" + id_to_hex(victim), "GET"), 1u);
  EXPECT_FALSE(other.has_chunk(victim));
  // At least the chunks of other pieces arrived; what arrived is sound.
  std::size_t present = 0;
  for (const auto& [c, len] : build_chunk_map(m).lengths) present += other.has_chunk(c) ? 1 : 0;
  EXPECT_GT(present, 0u);
  expect_store_sound(other);

  // Fetching again moves only what is still missing.
  server_->clear_faults();
  server_->clear_requests();
  OpHandle again;
  auto retry = pull_build(other, *remote_, id, again);
  ASSERT_TRUE(retry.has_value());
  EXPECT_EQ(retry->chunks, 24u - present);
}

// A reply that cannot be right is final at once: one request, an error saying what was wrong
// with it, and nothing stored.
TEST_F(Transfer, FinalReplyFaultsAreNotRetriedNorStored) {
  struct Case {
    const char* what;
    Fault fault;
    std::optional<std::size_t> max_body_bytes;  // a capped client when set
    bool corrupt_text;                          // "chunk <id> corrupt in transit"
    std::optional<ErrorKind> kind;
  };
  const std::vector<Case> cases = {
      {"corrupt body", Fault{.method = "GET", .path_regex = "/chunks/.*", .kind = Fault::Kind::corrupt_body, .status = 0, .body = {}},
       std::nullopt, true, std::nullopt},
      // The reply would pass the cap long before its end; the chunk's own length comes first.
      {"oversized reply",
       Fault{.method = "GET", .path_regex = "/chunks/.*", .kind = Fault::Kind::oversize_body, .status = 0, .body = {},
             .delay_ms = 0, .extra_bytes = 8 << 20},
       std::size_t{1} << 20, true, ErrorKind::corrupt_data},
      {"malformed reply",
       Fault{.method = "GET", .path_regex = "/chunks/.*", .kind = Fault::Kind::raw_reply, .status = 0,
             .body = "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\nnot-a-size\r\n"},
       std::nullopt, false, ErrorKind::other},
  };
  const Manifest m = make_build(store_, 1);
  const ContentId id = seed_server(m, store_);
  const ContentId victim = m[1].chunks[0].id;
  int n = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const Store other = open_store("other-" + std::to_string(n++));
    server_->clear_faults();
    server_->clear_requests();
    server_->add_fault(c.fault);
    HttpAgentOptions options;
    if (c.max_body_bytes) options.max_body_bytes = *c.max_body_bytes;
    const Remote remote(server_->url(), std::optional<std::string>("tok"), options);
    OpHandle op;
    auto pulled = pull_build(other, remote, id, op);
    ASSERT_FALSE(pulled.has_value());
    if (c.corrupt_text) {
      EXPECT_EQ(pulled.error().message, "chunk " + id_to_hex(victim) + " corrupt in transit");
    }
    if (c.kind) {
      EXPECT_EQ(pulled.error().kind, *c.kind) << pulled.error().message;
    }
    EXPECT_FALSE(is_retryable(pulled.error()));
    EXPECT_EQ(server_->request_count("/chunks/.*", "GET"), 1u);
    EXPECT_FALSE(other.has_chunk(victim));
  }
}

TEST_F(Transfer, CancelAbandonsRequestsInFlight) {
  // A server that takes every chunk request and never answers. The per-call limit is shortened
  // only so that a cancel that fails to abort shows as a timeout instead of a hang; it stays long
  // enough for a sanitizer build on a loaded machine to answer the requests before the chunks.
  HttpAgentOptions options;
  options.call_timeout = std::chrono::seconds(30);
  const Remote remote(server_->url(), std::optional<std::string>("tok"), options);
  const Manifest m = make_build(store_, 20);
  const ContentId pushed_id = *store_.save_manifest(m);
  struct Case {
    std::string method;
    std::string cancel_text;
    std::function<IoResult<TransferTotals>(OpHandle&)> run;
  };
  const Store other = open_store("other");
  const Case cases[] = {
      {"PUT", "operation cancelled", [&](OpHandle& op) { return push_build(store_, remote, pushed_id, meta(), op); }},
      {"GET", "fetch cancelled", [&](OpHandle& op) {
         EXPECT_TRUE(other.save_manifest(m).has_value());
         return pull_build(other, remote, pushed_id, op);
       }},
  };
  for (const auto& c : cases) {
    server_->clear_faults();
    server_->clear_requests();
    server_->add_fault(Fault{.method = c.method, .path_regex = "/chunks/.*", .kind = Fault::Kind::hold, .status = 0, .body = {}});
    OpHandle op;
    std::atomic<bool> ended{false};
    std::thread canceller([&] {
      // A run that ends on its own before the eighth request must fail the checks below, not hang.
      while (!ended && server_->request_count("/chunks/.*", c.method) < 8)
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
      op.cancel = true;
    });
    auto result = c.run(op);
    ended = true;
    canceller.join();
    ASSERT_FALSE(result.has_value()) << c.method;
    EXPECT_EQ(result.error().message, c.cancel_text);
    EXPECT_EQ(result.error().kind, ErrorKind::cancelled);
    EXPECT_FALSE(is_retryable(result.error()));
    EXPECT_EQ(server_->request_count("/chunks/.*", c.method), 8u) << "one request per thread, none after the cancel";
    EXPECT_EQ(server_->request_count("/manifests/.*", "PUT"), 0u);
  }
}

TEST_F(Transfer, StoreWriteFailureIsNotRetried) {
  const Manifest m = make_build(store_, 1);
  const ContentId id = seed_server(m, store_);
  const Store other = open_store("other");
  const ContentId victim = m[1].chunks[0].id;
  // A plain file where the chunk's folder must go.
  std::ofstream(other.object_path(victim).parent_path()) << "in the way";
  OpHandle op;
  auto pulled = pull_build(other, *remote_, id, op);
  ASSERT_FALSE(pulled.has_value());
  EXPECT_FALSE(is_retryable(pulled.error()));
  EXPECT_TRUE(pulled.error().final);
  EXPECT_EQ(server_->request_count("/chunks/.*", "GET"), 1u);
}

// What the store's tmp folder holds.
std::vector<std::string> leftover_tmp_files(const Store& store) {
  std::vector<std::string> names;
  for (const auto& e : std::filesystem::directory_iterator(store.root / "tmp")) {
    names.push_back(e.path().filename().string());
  }
  return names;
}

// Chunks are written as they arrive: a reply that fails after some of its bytes went to disk
// leaves neither a temporary file nor an object, and the retry rule is the same as ever.
TEST_F(Transfer, RepliesThatFailPartWayLeaveNothingBehind) {
  struct Case {
    const char* name;
    Fault::Kind kind;
    int times;  // -1: every request
    std::size_t requests;
    bool pulled;  // else it fails as corrupt in transit
  };
  const Case cases[] = {
      {"corrupt body", Fault::Kind::corrupt_body, -1, 1, false},
      {"longer than the chunk", Fault::Kind::oversize_body, -1, 1, false},
      {"cut short twice, then whole", Fault::Kind::truncate_body, 2, 3, true},
      {"reset mid-body twice, then whole", Fault::Kind::reset_mid_body, 2, 3, true},
  };
  // Large enough to arrive in several pieces, so some reach the file before the failure shows.
  const Manifest m = make_build(store_, 1, 3 << 20);
  const ContentId id = seed_server(m, store_);
  const ContentId victim = m[1].chunks[0].id;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const Store other = open_store(std::string("other-") + std::to_string(&c - cases));
    server_->clear_faults();
    server_->clear_requests();
    server_->add_fault(Fault{.method = "GET", .path_regex = "/chunks/.*", .kind = c.kind, .status = 0, .body = {},
                             .delay_ms = 0, .extra_bytes = 1 << 20, .times = c.times});
    // No pooled connections: libcurl's own resend on a dead reused one would blur the count.
    const Remote fresh(server_->url(), std::optional<std::string>("tok"));
    OpHandle op;
    auto pulled = pull_build(other, fresh, id, op);
    EXPECT_EQ(pulled.has_value(), c.pulled) << (pulled ? "" : pulled.error().message);
    if (!pulled) {
      EXPECT_EQ(pulled.error().message, "chunk " + id_to_hex(victim) + " corrupt in transit");
    }
    EXPECT_EQ(server_->request_count("/chunks/.*", "GET"), c.requests);
    EXPECT_EQ(other.has_chunk(victim), c.pulled);
    EXPECT_EQ(leftover_tmp_files(other), std::vector<std::string>{});
    EXPECT_EQ(op.done.load(), c.pulled ? op.total.load() : 0u);
    expect_store_sound(other);
  }
}

// A write that fails while the reply streams in ends the request at once, is not retried and
// comes back as the system's error, saying which object of the local store; the partly
// written file goes.
TEST_F(Transfer, StoreWriteFailureMidReplyIsFinalAndLeavesNoFile) {
  const Manifest m = make_build(store_, 1, 3 << 20);
  const ContentId id = seed_server(m, store_);
  const Store other = open_store("other");
  const ContentId victim = m[1].chunks[0].id;
  keep_file_size_signal_from_killing();
  struct rlimit old{};
  ASSERT_EQ(::getrlimit(RLIMIT_FSIZE, &old), 0);
  struct rlimit small = old;
  small.rlim_cur = 1 << 20;
  ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &small), 0);
  OpHandle op;
  auto pulled = pull_build(other, *remote_, id, op);
  ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &old), 0);
  ASSERT_FALSE(pulled.has_value());
  EXPECT_EQ(pulled.error().message,
            "local store " + other.object_path(victim).string() + ": File too large (os error 27)");
  EXPECT_TRUE(pulled.error().final);
  EXPECT_EQ(server_->request_count("/chunks/.*", "GET"), 1u);
  EXPECT_FALSE(other.has_chunk(victim));
  EXPECT_EQ(leftover_tmp_files(other), std::vector<std::string>{});
}

TEST_F(Transfer, PullFallsBackToTheServerManifest) {
  const Manifest m = make_build(store_, 4);
  const ContentId id = seed_server(m, store_);
  const Store other = open_store("other");
  // A damaged local copy is replaced by the server's.
  std::ofstream(other.manifest_path(id), std::ios::binary) << "garbage";
  OpHandle op;
  ASSERT_TRUE(pull_build(other, *remote_, id, op).has_value());
  auto repaired = other.load_manifest(id);
  ASSERT_TRUE(repaired.has_value()) << repaired.error().message;
  EXPECT_EQ(*repaired, m);

  // push has no server fallback.
  const Store empty = open_store("empty");
  server_->clear_requests();
  auto pushed = push_build(empty, *remote_, id, meta(), op);
  ASSERT_FALSE(pushed.has_value());
  EXPECT_THAT(pushed.error().message, ::testing::StartsWith("manifest " + id_to_hex(id) + ": "));
  EXPECT_EQ(server_->requests().size(), 0u);
}

// The pool itself, with jobs that need no server.
std::vector<ContentId> numbered_ids(std::size_t n) {
  std::vector<ContentId> ids(n);
  for (std::size_t i = 0; i < n; ++i) ids[i].bytes[0] = static_cast<std::uint8_t>(i), ids[i].bytes[1] = static_cast<std::uint8_t>(i >> 8);
  return ids;
}
std::size_t number_of(const ContentId& id) { return id.bytes[0] | (static_cast<std::size_t>(id.bytes[1]) << 8); }

TEST(TransferPool, AJobThatThrowsFailsItsPiece) {
  const auto ids = numbered_ids(64);
  auto sum = detail::run_on_transfer_pool(ids, [](const ContentId& id) -> IoResult<std::uint64_t> {
    if (number_of(id) == 20) throw std::bad_alloc();
    if (number_of(id) == 40) throw 7;
    return 1;
  });
  ASSERT_FALSE(sum.has_value());
  EXPECT_EQ(sum.error().kind, ErrorKind::other);
  EXPECT_EQ(sum.error().message, "transfer worker failed: std::bad_alloc");
}

TEST(TransferPool, AThreadWhoseJobFailedTakesNoMoreWork) {
  const auto ids = numbered_ids(400);
  std::mutex mu;
  std::thread::id failed_on;
  std::atomic<bool> failed{false};
  std::multiset<std::thread::id> jobs_by_thread;
  auto sum = detail::run_on_transfer_pool(ids, [&](const ContentId& id) -> IoResult<std::uint64_t> {
    {
      std::lock_guard lock(mu);
      jobs_by_thread.insert(std::this_thread::get_id());
    }
    if (number_of(id) == 0) {
      std::lock_guard lock(mu);
      failed_on = std::this_thread::get_id();
      failed = true;
      return fail_other("timeout: per call");
    }
    // No piece ends before the failure, so none takes from the failed one first.
    while (!failed) std::this_thread::sleep_for(std::chrono::microseconds(100));
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
    return 1;
  });
  ASSERT_FALSE(sum.has_value());
  EXPECT_EQ(sum.error().message, "timeout: per call");
  // The first piece stopped at its first job, and its thread took nothing from the others,
  // which ran to their ends.
  EXPECT_EQ(jobs_by_thread.count(failed_on), 1u);
  EXPECT_EQ(jobs_by_thread.size(), 400u - 400u / 8u + 1u);
}

TEST(Retryable, Classification) {
  struct Case {
    IoError error;
    bool retry;
  };
  const Case cases[] = {
      {io_error(ErrorKind::connection_reset, "reset"), true},
      {io_error(ErrorKind::connection_aborted, "aborted"), true},
      {io_error(ErrorKind::broken_pipe, "pipe"), true},
      {io_error(ErrorKind::timed_out, "slow"), true},
      {io_error(ErrorKind::interrupted, "intr"), true},
      {io_error(ErrorKind::unexpected_eof, "eof"), true},
      {io_from_errno(ECONNRESET), true},
      {io_from_errno(EPIPE), true},
      {io_error(ErrorKind::connection_refused, "refused"), false},
      {io_error(ErrorKind::not_found, "missing"), false},
      {io_other("http 503: busy"), false},
      // A wrapped client failure counts as the HTTP module judged it.
      {IoError{ErrorKind::other, "timeout: per call", 0, std::nullopt, ClientFailure{28, true}}, true},
      {IoError{ErrorKind::other, "tls", 0, std::nullopt, ClientFailure{60, false}}, false},
      {IoError{ErrorKind::other, "http 503: busy", 0, 503, std::nullopt}, false},
      {io_error(ErrorKind::cancelled, "fetch cancelled"), false},
      {io_error(ErrorKind::corrupt_data, "chunk 00 corrupt in transit"), false},
      // A final failure is never tried again, whatever its kind or the client's judgement.
      {io_final(io_error(ErrorKind::interrupted, "intr")), false},
      {io_final(io_from_errno(ECONNRESET)), false},
      {io_final(IoError{ErrorKind::other, "timeout: per call", 0, std::nullopt, ClientFailure{28, true}}), false},
  };
  for (const auto& c : cases) EXPECT_EQ(is_retryable(c.error), c.retry) << c.error.message;
}

}  // namespace
}  // namespace tavra
