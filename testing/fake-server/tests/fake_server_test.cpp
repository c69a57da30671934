// End-to-end checks of the fake build server through real HTTP on 127.0.0.1.

#include "tavra/testing/fake_server.hpp"

#include <arpa/inet.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include <httplib.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "tavra/manifest.hpp"
#include "tavra/records.hpp"

namespace tavra::testing {
namespace {

namespace fs = std::filesystem;
using ::testing::HasSubstr;

std::vector<std::uint8_t> bytes_of(std::string_view s) { return {s.begin(), s.end()}; }
std::string text_of(const std::vector<std::uint8_t>& b) { return {b.begin(), b.end()}; }
// Concatenates each id's 16 raw bytes, the body format POST /have uses for both its request and
// its reply.
std::string wire(const std::vector<ContentId>& ids) {
  std::string out;
  for (const auto& id : ids) out.append(reinterpret_cast<const char*>(id.bytes.data()), 16);
  return out;
}

// Each test gets its own server on a fresh data folder named by process id and test name. This way
// concurrent runs and leftovers from an aborted run do not collide.
class FakeServerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = fs::temp_directory_path() /
           ("tavra-fake-server-test-" + std::to_string(::getpid()) + "-" +
            ::testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::remove_all(dir_);
    start();
  }
  void TearDown() override {
    // The server is destroyed first, so its folder is removed only after it has stopped.
    server_.reset();
    fs::remove_all(dir_);
  }
  // Kept apart from SetUp so a test can drop the server and start another on the same folder.
  // ASSERT inside this void helper only returns from it, leaving server_ unset on failure.
  void start() {
    FakeServerConfig config;
    config.data_dir = dir_;
    // issued-token is not in this list; it is accepted only after a successful Perforce login, as
    // TokensAndPerforceLogin shows.
    config.tokens = {{"alice-token", "alice"}, {"bob-token", "bob"}};
    config.p4_user = "alice";
    config.p4_ticket = "TICKET42";
    config.p4_token = "issued-token";
    auto server = FakeServer::start(config);
    ASSERT_TRUE(server) << server.error();
    server_ = std::move(*server);
  }
  // An empty token sends no Authorization header. The 30 s read timeout only guards against a
  // hang.
  httplib::Client client(const std::string& token = "alice-token") {
    httplib::Client c("127.0.0.1", server_->port());
    if (!token.empty()) c.set_bearer_token_auth(token.c_str());
    c.set_read_timeout(30, 0);
    return c;
  }
  // A published build of one file of two chunks (one shared with nothing else).
  ContentId publish_sample(const std::string& game, const std::string& platform, const std::string& version,
                           std::int64_t created_at, const std::string& seed) {
    auto a = server_->put_chunk(bytes_of("chunk a " + seed));
    auto b = server_->put_chunk(bytes_of("chunk b " + seed + seed));
    EXPECT_TRUE(a && b);
    // Sizes follow the chunk texts: "chunk a " is 8 bytes plus the seed, and "chunk b " is 8 plus
    // the seed twice. So seed "w1" gives 10 and 12.
    Manifest m{{"bin/" + seed, {{*a, static_cast<std::uint32_t>(8 + seed.size())},
                                {*b, static_cast<std::uint32_t>(8 + 2 * seed.size())}}}};
    SeedBuild meta;
    meta.game = game;
    meta.platform = platform;
    meta.version = version;
    meta.created_at = created_at;
    auto id = server_->add_build(m, meta);
    EXPECT_TRUE(id) << id.error();
    return *id;
  }

  fs::path dir_;
  std::unique_ptr<FakeServer> server_;
};

TEST_F(FakeServerTest, TokensAndPerforceLogin) {
  struct Case {
    std::string token;
    int status;
  };
  // issued-token is refused here because no Perforce login has happened yet; bob-token shows that
  // any configured token works, not just the first.
  for (const Case& c : std::vector<Case>{{"", 401}, {"wrong", 401}, {"issued-token", 401}, {"bob-token", 200}}) {
    auto res = client(c.token).Get("/whoami");
    ASSERT_TRUE(res);
    EXPECT_EQ(res->status, c.status) << c.token;
    if (c.status == 401) {
      EXPECT_EQ(res->body, R"({"error":"invalid or missing token"})");
    }
  }
  EXPECT_EQ(client("bob-token").Get("/whoami")->body, R"({"name":"bob"})");

  // The login request carries no bearer token; a wrong ticket gets 401.
  auto bad = client("").Post("/login/p4", R"({"user":"alice","ticket":"nope"})", "application/json");
  ASSERT_TRUE(bad);
  EXPECT_EQ(bad->status, 401);
  auto good = client("").Post("/login/p4", R"({"user":"alice","ticket":"TICKET42"})", "application/json");
  ASSERT_TRUE(good);
  ASSERT_EQ(good->status, 200);
  auto reply = read_record<LoginReply>(good->body);
  ASSERT_TRUE(reply);
  EXPECT_EQ(reply->name, "alice");
  EXPECT_EQ(reply->token, "issued-token");
  // The issued token now names its user.
  EXPECT_EQ(client("issued-token").Get("/whoami")->body, R"({"name":"alice"})");
}

TEST_F(FakeServerTest, ChunksAreCheckedAndPresenceListsOnlyAbsentOnes) {
  auto c = client();
  const std::string data = "some chunk bytes";
  // The path's id is the hash of the exact bytes, so uploading other bytes under it must fail with
  // 400 and store nothing.
  const ContentId id = content_id_of(bytes_of(data));
  const std::string path = "/chunks/" + id_to_hex(id);

  auto wrong = c.Put(path.c_str(), "other bytes", "application/octet-stream");
  ASSERT_TRUE(wrong);
  EXPECT_EQ(wrong->status, 400);
  EXPECT_FALSE(server_->has_chunk(id));
  EXPECT_EQ(c.Get(path.c_str())->status, 404);
  EXPECT_EQ(c.Get("/chunks/NOTANID")->status, 400);

  ASSERT_EQ(c.Put(path.c_str(), data, "application/octet-stream")->status, 200);
  auto got = c.Get(path.c_str());
  EXPECT_EQ(got->status, 200);
  EXPECT_EQ(got->body, data);

  const ContentId absent1 = content_id_of(bytes_of("absent one"));
  const ContentId absent2 = content_id_of(bytes_of("absent two"));
  // The request repeats absent1 and includes the stored id. The reply lists only the absent ones,
  // once each, in first-seen order.
  auto have = c.Post("/have", wire({absent1, id, absent2, absent1}), "application/octet-stream");
  ASSERT_TRUE(have);
  EXPECT_EQ(have->status, 200);
  EXPECT_EQ(have->body, wire({absent1, absent2}));
  // An empty request gets an empty reply. 17 bytes is not a whole number of 16-byte ids, so it is
  // refused.
  EXPECT_EQ(c.Post("/have", "", "application/octet-stream")->body, "");
  EXPECT_EQ(c.Post("/have", std::string(17, 'x'), "application/octet-stream")->status, 400);
}

TEST_F(FakeServerTest, ManifestUploadChecksIdAndChunksThenRecordsTheBuild) {
  auto c = client();
  auto present = server_->put_chunk(bytes_of("present"));
  ASSERT_TRUE(present);
  const ContentId missing = content_id_of(bytes_of("never uploaded"));
  // `incomplete` names a chunk that was never uploaded; `complete` uses the stored chunk twice and
  // adds a file with no chunks.
  const Manifest incomplete{{"a.bin", {{*present, 7}, {missing, 14}}}};
  const Manifest complete{{"a.bin", {{*present, 7}, {*present, 7}}}, {"empty", {}}};
  auto path_of = [](const std::vector<std::uint8_t>& enc) {
    return "/manifests/" + id_to_hex(content_id_of(enc)) + "?game=G&platform=win&version=1.0&config=Debug";
  };

  const auto inc = encode_manifest(incomplete);
  auto refused = c.Put(path_of(inc).c_str(), text_of(inc), "application/octet-stream");
  ASSERT_TRUE(refused);
  EXPECT_EQ(refused->status, 400);
  // The refusal text names the missing chunk's id in hex.
  EXPECT_THAT(refused->body, HasSubstr(id_to_hex(missing)));

  const auto enc = encode_manifest(complete);
  // `mismatched` sends complete's bytes under incomplete's id, and no_game omits the query.
  // Neither records a build, so the list below stays empty.
  auto mismatched = c.Put(path_of(inc).c_str(), text_of(enc), "application/octet-stream");
  EXPECT_EQ(mismatched->status, 400);
  auto no_game = c.Put(("/manifests/" + id_to_hex(content_id_of(enc))).c_str(), text_of(enc), "application/octet-stream");
  EXPECT_EQ(no_game->status, 400);
  EXPECT_EQ(c.Get("/builds")->body, "[]");

  ASSERT_EQ(c.Put(path_of(enc).c_str(), text_of(enc), "application/octet-stream")->status, 200);
  auto back = c.Get(("/manifests/" + id_to_hex(content_id_of(enc))).c_str());
  EXPECT_EQ(back->body, text_of(enc));
  // The refused manifest was not stored either.
  EXPECT_EQ(c.Get(("/manifests/" + id_to_hex(content_id_of(inc))).c_str())->status, 404);

  auto builds = read_record_list<BuildInfo>(c.Get("/builds")->body);
  ASSERT_TRUE(builds);
  ASSERT_EQ(builds->size(), 1u);
  const BuildInfo& b = builds->front();
  EXPECT_EQ(b.id, id_to_hex(content_id_of(enc)));
  EXPECT_EQ(b.game, "G");
  EXPECT_EQ(b.platform, "win");
  EXPECT_EQ(b.version, "1.0");
  // No rev was in the query, so it stays unset rather than empty.
  EXPECT_EQ(b.rev, std::nullopt);
  EXPECT_EQ(b.config, "Debug");
  // size 14 is the two 7-byte entries, files 2 includes the empty file, and chunks 1 counts the
  // repeated chunk once.
  EXPECT_EQ(b.size, 14u);
  EXPECT_EQ(b.files, 2u);
  EXPECT_EQ(b.chunks, 1u);
  EXPECT_EQ(b.uploaded_by, "alice");

  // The upload logs one push event under the token's user.
  auto events = read_record_list<EventInfo>(c.Get("/events?limit=10")->body);
  ASSERT_TRUE(events);
  ASSERT_EQ(events->size(), 1u);
  EXPECT_EQ(events->front().action, "push");
  EXPECT_EQ(events->front().who, "alice");
}

TEST_F(FakeServerTest, ListsApplyFiltersAndLimitsNewestFirst) {
  // created_at 1000, 3000, 2000 and 1500 give the newest-first orders below, which differ from the
  // order of publishing.
  const ContentId old_win = publish_sample("Alpha", "windows", "1.0", 1000, "w1");
  const ContentId new_win = publish_sample("Alpha", "windows", "2.0", 3000, "w2");
  const ContentId linux = publish_sample("Alpha", "linux", "2.0", 2000, "l2");
  publish_sample("Beta", "windows", "1.0", 1500, "b1");
  auto c = client();

  struct Case {
    std::string query;
    std::vector<ContentId> expected;
  };
  // Filters combine. limit=1 keeps only the newest match, limit=0 gives an empty list, and an
  // unknown game gives an empty list rather than an error.
  for (const Case& k : std::vector<Case>{
           {"?game=Alpha", {new_win, linux, old_win}},
           {"?game=Alpha&platform=windows&limit=1", {new_win}},
           {"?game=Alpha&version=2.0", {new_win, linux}},
           {"?game=Alpha&limit=0", {}},
           {"?game=Gamma", {}},
       }) {
    auto res = c.Get(("/builds" + k.query).c_str());
    ASSERT_EQ(res->status, 200) << k.query;
    auto list = read_record_list<BuildInfo>(res->body);
    ASSERT_TRUE(list) << res->body;
    std::vector<std::string> ids, want;
    for (const auto& b : *list) ids.push_back(b.id);
    for (const auto& id : k.expected) want.push_back(id_to_hex(id));
    EXPECT_EQ(ids, want) << k.query;
  }
  // A non-numeric limit is refused with 400, not ignored.
  EXPECT_EQ(c.Get("/builds?limit=ten")->status, 400);
  // Each game appears once, although Alpha has three builds.
  EXPECT_EQ(c.Get("/games")->body, R"(["Alpha","Beta"])");
}

TEST_F(FakeServerTest, StreamsMoveKeepHistoryAndTakeSlashesInTheirNames) {
  const ContentId first = publish_sample("Alpha", "windows", "1.0", 1000, "s1");
  const ContentId second = publish_sample("Alpha", "windows", "2.0", 2000, "s2");
  const ContentId other = publish_sample("Alpha", "linux", "2.0", 2000, "s3");
  auto c = client("bob-token");
  // "qa/nightly build" as one segment.
  const std::string stream = "/streams/qa%2Fnightly%20build";
  // Each advance is a PUT naming game, platform and build id; the stream's name comes from the
  // path segment.
  auto advance = [&](const ContentId& id, const std::string& platform) {
    return c.Put(stream.c_str(), json::write_compact(StreamAdvanceBody{"Alpha", platform, id_to_hex(id)}), "application/json");
  };
  ASSERT_EQ(advance(first, "windows")->status, 200);
  ASSERT_EQ(advance(second, "windows")->status, 200);
  EXPECT_EQ(advance(other, "windows")->status, 400);  // a linux build on the windows stream
  // An id with no build behind it gets 404, unlike the platform mismatch's 400.
  EXPECT_EQ(advance(content_id_of(bytes_of("nothing")), "windows")->status, 404);

  auto streams = read_record_list<StreamInfo>(c.Get("/streams?game=Alpha")->body);
  ASSERT_TRUE(streams);
  ASSERT_EQ(streams->size(), 1u);
  // The encoded segment decodes to one name that holds both a slash and a space.
  EXPECT_EQ(streams->front().name, "qa/nightly build");
  EXPECT_EQ(streams->front().build_id, id_to_hex(second));
  // There is no description until the PATCH below sets one.
  EXPECT_EQ(streams->front().description, std::nullopt);

  ASSERT_EQ(c.Patch(stream.c_str(), json::write_compact(StreamDescriptionBody{"Alpha", "Nightly QA"}), "application/json")->status,
            200);
  streams = read_record_list<StreamInfo>(c.Get("/streams")->body);
  ASSERT_TRUE(streams);
  EXPECT_EQ(streams->front().description, "Nightly QA");

  // History is kept per game and platform and lists the latest move first: second, then first.
  auto history = read_record_list<StreamHistoryInfo>(
      c.Get((stream + "/history?game=Alpha&platform=windows&limit=10").c_str())->body);
  ASSERT_TRUE(history);
  ASSERT_EQ(history->size(), 2u);
  EXPECT_EQ((*history)[0].build_id, id_to_hex(second));
  EXPECT_EQ((*history)[1].build_id, id_to_hex(first));
  auto limited = read_record_list<StreamHistoryInfo>(
      c.Get((stream + "/history?game=Alpha&platform=windows&limit=1").c_str())->body);
  ASSERT_TRUE(limited);
  EXPECT_EQ(limited->size(), 1u);
  // The unencoded path does not reach the "qa/nightly build" stream and gets 404.
  EXPECT_EQ(c.Get("/streams/qa/history?game=Alpha&platform=windows&limit=1")->status, 404);

  // Events filter by game. The first one is a stream action by bob, whose token made every stream
  // change here.
  auto events = read_record_list<EventInfo>(c.Get("/events?limit=2&game=Alpha")->body);
  ASSERT_TRUE(events);
  ASSERT_EQ(events->size(), 2u);
  EXPECT_EQ((*events)[0].action, "stream");
  EXPECT_EQ((*events)[0].who, "bob");
  EXPECT_EQ(read_record_list<EventInfo>(c.Get("/events?limit=10&game=Beta")->body)->size(), 0u);
}

TEST_F(FakeServerTest, BuildFlagsAndUnknownBuild) {
  const ContentId id = publish_sample("Alpha", "windows", "1.0", 1000, "f1");
  auto c = client();
  const std::string path = "/builds/" + id_to_hex(id);
  // In a PATCH, null leaves a field unchanged. The first call sets pinned and note; the second
  // sets broken and keeps both.
  ASSERT_EQ(c.Patch(path.c_str(), R"({"broken":null,"pinned":true,"note":"keep"})", "application/json")->status, 200);
  ASSERT_EQ(c.Patch(path.c_str(), R"({"broken":true,"pinned":null,"note":null})", "application/json")->status, 200);
  auto builds = read_record_list<BuildInfo>(c.Get("/builds")->body);
  ASSERT_TRUE(builds);
  EXPECT_TRUE(builds->front().pinned);
  EXPECT_TRUE(builds->front().broken);
  EXPECT_EQ(builds->front().note, "keep");
  // A well-formed id with no build behind it gets 404; a body that is not JSON gets 400.
  EXPECT_EQ(c.Patch(("/builds/" + std::string(32, '0')).c_str(), R"({"broken":true,"pinned":null,"note":null})",
                    "application/json")
                ->status,
            404);
  EXPECT_EQ(c.Patch(path.c_str(), "not json", "application/json")->status, 400);
}

TEST_F(FakeServerTest, CatalogueAndContentSurviveARestart) {
  const ContentId id = publish_sample("Alpha", "windows", "1.0", 1000, "r1");
  // A stream is set too, so the restart shows that streams are saved along with builds and
  // manifests.
  ASSERT_TRUE(server_->set_stream("Alpha", "main", "windows", id));
  // Starting a new server on the same folder reloads what the old one saved there.
  server_.reset();
  start();
  auto c = client();
  auto builds = read_record_list<BuildInfo>(c.Get("/builds")->body);
  ASSERT_TRUE(builds);
  ASSERT_EQ(builds->size(), 1u);
  EXPECT_EQ(builds->front().id, id_to_hex(id));
  EXPECT_EQ(read_record_list<StreamInfo>(c.Get("/streams")->body)->size(), 1u);
  EXPECT_EQ(c.Get(("/manifests/" + id_to_hex(id)).c_str())->status, 200);
}

TEST_F(FakeServerTest, DemoSeedIsComplete) {
  ASSERT_TRUE(seed_demo(*server_));
  auto c = client();
  auto games = read_string_list(c.Get("/games")->body);
  ASSERT_TRUE(games);
  // Only the game count is exact; the build and stream checks below are lower bounds.
  EXPECT_EQ(games->size(), 3u);
  auto builds = read_record_list<BuildInfo>(c.Get("/builds")->body);
  ASSERT_TRUE(builds);
  EXPECT_GE(builds->size(), 10u);
  // Every manifest of every build must parse, and every chunk it names must be stored.
  for (const auto& b : *builds) {
    auto res = c.Get(("/manifests/" + b.id).c_str());
    ASSERT_EQ(res->status, 200) << b.id;
    auto m = parse_manifest(bytes_of(res->body));
    ASSERT_TRUE(m);
    for (const auto& f : *m)
      for (const auto& ch : f.chunks) EXPECT_TRUE(server_->has_chunk(ch.id));
  }
  auto streams = read_record_list<StreamInfo>(c.Get("/streams")->body);
  ASSERT_TRUE(streams);
  EXPECT_GE(streams->size(), 8u);
  // At least one stream carries a description.
  EXPECT_TRUE(std::any_of(streams->begin(), streams->end(), [](const StreamInfo& s) { return s.description; }));
}

TEST_F(FakeServerTest, RequestLogAndConnectionCount) {
  {
    auto c = client();
    // Keep-alive makes the four requests share one connection, counted once; the new client below
    // opens the second.
    c.set_keep_alive(true);
    for (int i = 0; i < 3; ++i) ASSERT_EQ(c.Get("/games")->status, 200);
    ASSERT_EQ(c.Get("/streams/a%2Fb/history?game=G&platform=p&limit=5")->status, 404);
  }
  EXPECT_EQ(server_->connections_accepted(), 1u);
  auto log = server_->requests();
  ASSERT_EQ(log.size(), 4u);
  EXPECT_EQ(log[3].method, "GET");
  // The log keeps the path as sent, still percent-encoded, with the query stored separately.
  EXPECT_EQ(log[3].path, "/streams/a%2Fb/history");
  EXPECT_EQ(log[3].query, "game=G&platform=p&limit=5");
  // Header names are logged in lower case, and no remote_addr entry appears among them.
  ASSERT_EQ(log[3].headers.count("authorization"), 1u);
  EXPECT_EQ(log[3].headers.find("authorization")->second, "Bearer alice-token");
  EXPECT_EQ(log[3].headers.count("remote_addr"), 0u);
  // request_count matches by path and, when given, by method.
  EXPECT_EQ(server_->request_count("/games"), 3u);
  EXPECT_EQ(server_->request_count("/games", "POST"), 0u);
  ASSERT_EQ(client().Get("/games")->status, 200);
  EXPECT_EQ(server_->connections_accepted(), 2u);
}

// --- Faults, seen through a raw socket so that resets and short bodies are visible as such.

struct RawReply {
  std::string bytes;  // everything received, head included
  bool reset = false; // the connection ended with ECONNRESET
  // The head runs up to the first blank line. When there is none, the head is everything and the
  // body is empty.
  std::string head() const { return bytes.substr(0, bytes.find("\r\n\r\n")); }
  std::string body() const {
    auto end = bytes.find("\r\n\r\n");
    return end == std::string::npos ? "" : bytes.substr(end + 4);
  }
};

// A hand-written GET with Connection: close, read until the peer closes or resets. This shows a
// short body or a RST exactly as sent, not as a client library would handle it.
RawReply raw_get(std::uint16_t port, const std::string& path) {
  RawReply out;
  int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_port = htons(port);
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  timeval tv{30, 0};  // a safety net against a hang, not a measurement
  ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
  // A failed connect returns an empty reply with reset false.
  if (::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
    ::close(fd);
    return out;
  }
  const std::string request = "GET " + path +
                              " HTTP/1.1\r\nHost: 127.0.0.1\r\nAuthorization: Bearer alice-token\r\n"
                              "Connection: close\r\n\r\n";
  (void)::send(fd, request.data(), request.size(), MSG_NOSIGNAL);
  char buf[65536];
  while (true) {
    ssize_t n = ::recv(fd, buf, sizeof buf, 0);
    if (n > 0) {
      out.bytes.append(buf, static_cast<std::size_t>(n));
      continue;
    }
    // EINTR retries. Any other end records whether it was a reset, so a clean close (n == 0) or a
    // timeout leaves reset false.
    if (n < 0 && errno == EINTR) continue;
    out.reset = n < 0 && errno == ECONNRESET;
    break;
  }
  ::close(fd);
  return out;
}

TEST_F(FakeServerTest, EachFaultKindShowsOnTheWire) {
  // 1000 bytes cycling from a to z, so one changed byte or a cut at 500 is easy to see.
  std::string data(1000, '\0');
  for (std::size_t i = 0; i < data.size(); ++i) data[i] = static_cast<char>('a' + i % 26);
  auto id = server_->put_chunk(bytes_of(data));
  ASSERT_TRUE(id);
  const std::string path = "/chunks/" + id_to_hex(*id);
  // Without faults the chunk comes back intact; this is the baseline for each case.
  ASSERT_EQ(raw_get(server_->port(), path).body(), data);

  struct Case {
    Fault::Kind kind;
    std::function<void(const RawReply&)> check;
  };
  const std::vector<Case> cases{
      {Fault::Kind::status,
       [](const RawReply& r) {
         EXPECT_THAT(r.head(), HasSubstr("HTTP/1.1 503"));
         EXPECT_EQ(r.body(), "busy");
       }},
      {Fault::Kind::reset_before_body,
       [](const RawReply& r) {
         EXPECT_TRUE(r.reset);
         EXPECT_EQ(r.bytes, "");
       }},
      {Fault::Kind::reset_mid_body,
       [&](const RawReply& r) {
         EXPECT_TRUE(r.reset);
         // The head still promises 1000 bytes, but only the first 500 arrive before the reset.
         EXPECT_THAT(r.head(), HasSubstr("Content-Length: 1000"));
         EXPECT_EQ(r.body(), data.substr(0, 500));
       }},
      {Fault::Kind::delay, [&](const RawReply& r) { EXPECT_EQ(r.body(), data); }},
      {Fault::Kind::corrupt_body,
       [&](const RawReply& r) {
         ASSERT_EQ(r.body().size(), data.size());
         std::size_t differing = 0;
         // Exactly one byte differs, so the body is altered but keeps its length.
         for (std::size_t i = 0; i < data.size(); ++i) differing += r.body()[i] != data[i];
         EXPECT_EQ(differing, 1u);
       }},
      {Fault::Kind::truncate_body,
       [&](const RawReply& r) {
         // Unlike reset_mid_body, the connection ends with a clean close after 500 of the promised
         // 1000 bytes.
         EXPECT_FALSE(r.reset);
         EXPECT_THAT(r.head(), HasSubstr("Content-Length: 1000"));
         EXPECT_EQ(r.body(), data.substr(0, 500));
       }},
      {Fault::Kind::oversize_body,
       [&](const RawReply& r) {
         // extra_bytes 3 appends three x's, and Content-Length counts them.
         EXPECT_THAT(r.head(), HasSubstr("Content-Length: 1003"));
         EXPECT_EQ(r.body(), data + "xxx");
       }},
  };
  for (const Case& c : cases) {
    // The kind's number labels any failure inside this loop.
    SCOPED_TRACE(static_cast<int>(c.kind));
    // Clearing first makes the new fault index 0, which fault_hits(0) reads.
    server_->clear_faults();
    // The same settings serve every kind; times 1 lets the fault fire once.
    Fault f;
    f.method = "GET";
    f.path_regex = "/chunks/.*";
    f.kind = c.kind;
    f.status = 503;
    f.body = "busy";
    f.delay_ms = 50;
    f.extra_bytes = 3;
    f.times = 1;
    ASSERT_TRUE(server_->add_fault(f));
    c.check(raw_get(server_->port(), path));
    EXPECT_EQ(server_->fault_hits(0), 1u);
    EXPECT_EQ(raw_get(server_->port(), path).body(), data);  // `times` used up
  }
}

TEST_F(FakeServerTest, HeldRequestsWaitForTheirRelease) {
  Fault f;
  // No method is set, so a request to /whoami with any method is held.
  f.path_regex = "/whoami";
  f.kind = Fault::Kind::hold;
  ASSERT_TRUE(server_->add_fault(f));
  std::atomic<bool> answered{false};
  int status = 0;
  // The request runs on its own thread because a held request blocks until released.
  std::thread held([&] {
    auto r = client().Get("/whoami");
    status = r ? r->status : -1;
    answered = true;
  });
  // Waits until one request is actually held, so the check below does not race its arrival.
  server_->wait_for_held(1);
  EXPECT_FALSE(answered);  // still held: nothing can have answered it
  // Lets the held request go on to its normal 200.
  server_->release_held();
  held.join();
  EXPECT_EQ(status, 200);
  auto later = client().Get("/whoami");  // released for good
  ASSERT_TRUE(later);
  EXPECT_EQ(later->status, 200);
}

TEST_F(FakeServerTest, FaultSkipTimesAndMatching) {
  Fault f;
  f.path_regex = "/games";
  f.kind = Fault::Kind::status;
  f.status = 500;
  // skip 1 and times 2: the first match passes, the next two get 500, then the fault is spent.
  f.skip = 1;
  f.times = 2;
  ASSERT_TRUE(server_->add_fault(f));
  Fault never;
  never.method = "POST";
  // `never` matches every path but only POST, and every request here is a GET, so it keeps zero
  // hits.
  never.path_regex = ".*";
  ASSERT_TRUE(server_->add_fault(never));
  Fault bad;
  bad.path_regex = "(unclosed";
  // An invalid regex makes add_fault fail without adding an entry.
  EXPECT_FALSE(server_->add_fault(bad));

  auto c = client();
  std::vector<int> statuses;
  for (int i = 0; i < 4; ++i) statuses.push_back(c.Get("/games")->status);
  EXPECT_EQ(statuses, (std::vector<int>{200, 500, 500, 200}));
  // The regex must match the whole path, so /gamesX passes the fault by and gets 404 from routing.
  EXPECT_EQ(c.Get("/gamesX")->status, 404);  // the whole path must match
  EXPECT_EQ(server_->fault_hits(0), 2u);
  EXPECT_EQ(server_->fault_hits(1), 0u);
  // Faults come before the token check: an unauthorised request is hit as well.
  server_->clear_faults();
  ASSERT_TRUE(server_->add_fault(f));
  (void)client("").Get("/games");
  EXPECT_EQ(client("").Get("/games")->status, 500);
}

TEST(FakeServerProgram, PrintsItsPortServesTheDemoAndStopsOnSigterm) {
  // Runs the built program with its own data folder and a pipe on stdout, to read the port it
  // prints.
  const fs::path dir = fs::temp_directory_path() / ("tavra-fake-server-program-" + std::to_string(::getpid()));
  fs::remove_all(dir);
  int out[2];
  ASSERT_EQ(::pipe(out), 0);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  // The child's stdout becomes the pipe's write end, and the child closes the read end. The parent
  // closes its own write end so that read sees end of file if the child exits.
  posix_spawn_file_actions_adddup2(&actions, out[1], 1);
  posix_spawn_file_actions_addclose(&actions, out[0]);
  const std::string data = dir.string();
  std::vector<std::string> args{TAVRA_FAKE_SERVER_EXE, "--data", data, "--token", "t1:carol", "--seed-demo"};
  std::vector<char*> argv;
  for (auto& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  pid_t pid = 0;
  ASSERT_EQ(posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), environ), 0);
  posix_spawn_file_actions_destroy(&actions);
  ::close(out[1]);
  struct Reaper {  // a failed assertion must not leave the server running
    pid_t pid;
    ~Reaper() {
      // A pid of 0 marks the child as already reaped.
      if (pid <= 0) return;
      ::kill(pid, SIGKILL);
      ::waitpid(pid, nullptr, 0);
    }
  } reaper{pid};

  std::string line;
  char c = 0;
  while (::read(out[0], &c, 1) == 1 && c != '\n') line.push_back(c);
  ::close(out[0]);
  const std::string prefix = "listening on 127.0.0.1:";
  // rfind at 0 checks that the line starts with the prefix; the rest is the port.
  ASSERT_EQ(line.rfind(prefix, 0), 0u) << line;
  const int port = std::stoi(line.substr(prefix.size()));

  httplib::Client client("127.0.0.1", port);
  client.set_bearer_token_auth("t1");
  auto whoami = client.Get("/whoami");
  ASSERT_TRUE(whoami);
  EXPECT_EQ(whoami->body, R"({"name":"carol"})");
  // The demo seed ran because the folder was new, so its three games are listed.
  EXPECT_EQ(client.Get("/games")->body, R"(["Ember Road","Harbor Lights","Skyfall Arena"])");

  // main is waiting on these signals in sigwait, so SIGTERM ends the wait, stops the server and
  // exits with 0.
  ASSERT_EQ(::kill(pid, SIGTERM), 0);
  int status = 0;
  ASSERT_EQ(::waitpid(pid, &status, 0), pid);
  // Already reaped here, so the Reaper must not kill or wait again.
  reaper.pid = 0;
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
  EXPECT_TRUE(fs::exists(dir / "builds.json"));  // a folder given with --data is kept
  fs::remove_all(dir);
}

}  // namespace
}  // namespace tavra::testing
