// Remote against the test build server on 127.0.0.1: every request as the server receives it,
// the failure texts, the checks of manifests and chunks, and connection reuse.
#include "tavra/remote.hpp"

#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <filesystem>
#include <functional>
#include <random>
#include <thread>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "tavra/testing/fake_server.hpp"

namespace tavra {
namespace {

using namespace std::chrono_literals;
using ::testing::HasSubstr;
using ::testing::StartsWith;
using testing::Fault;
using testing::FakeServer;
using testing::ReceivedRequest;

std::vector<std::uint8_t> random_bytes(std::size_t n, unsigned seed) {
  std::mt19937 rng(seed);
  std::vector<std::uint8_t> out(n);
  for (auto& b : out) b = static_cast<std::uint8_t>(rng());
  return out;
}

std::string hex(const ContentId& id) { return id_to_hex(id); }

class RemoteTest : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = std::filesystem::temp_directory_path() /
           ("tavra-remote-test-" + std::to_string(::getpid()) + "-" + std::to_string(counter_++));
    testing::FakeServerConfig config;
    config.data_dir = dir_;
    config.tokens = {{"tok", "ann"}};
    config.p4_user = "ann";
    config.p4_ticket = "T1";
    config.p4_token = "p4-issued";
    auto started = FakeServer::start(config);
    ASSERT_TRUE(started) << started.error();
    server_ = std::move(*started);
  }
  void TearDown() override {
    server_.reset();
    std::error_code ec;
    std::filesystem::remove_all(dir_, ec);
  }

  Remote remote(std::optional<std::string> token = "tok", HttpAgentOptions options = {}) const {
    return Remote(server_->url(), std::move(token), std::move(options));
  }
  ReceivedRequest only_request() const {
    const auto all = server_->requests();
    EXPECT_EQ(all.size(), 1u);
    return all.empty() ? ReceivedRequest{} : all.back();
  }
  static std::string header(const ReceivedRequest& r, const std::string& name) {
    const auto it = r.headers.find(name);
    return it == r.headers.end() ? "<none>" : it->second;
  }
  void status_fault(const std::string& path_regex, int status, std::string body) {
    Fault f;
    f.path_regex = path_regex;
    f.kind = Fault::Kind::status;
    f.status = status;
    f.body = std::move(body);
    server_->add_fault(std::move(f));
  }
  void fault(const std::string& path_regex, Fault::Kind kind, int delay_ms = 0) {
    Fault f;
    f.path_regex = path_regex;
    f.kind = kind;
    f.delay_ms = delay_ms;
    server_->add_fault(std::move(f));
  }

  std::unique_ptr<FakeServer> server_;

 private:
  static inline int counter_ = 0;
  std::filesystem::path dir_;
};

// ---- the requests ---------------------------------------------------------------------------

TEST_F(RemoteTest, EveryOperationSendsItsMethodPathQueryAndBody) {
  const Remote r = remote();
  const ContentId a = content_id_of(random_bytes(10, 1));
  const ContentId b = content_id_of(random_bytes(10, 2));
  const std::vector<std::uint8_t> chunk = random_bytes(3000, 3);
  const Manifest manifest{{"bin/game.exe", {{content_id_of(chunk), 3000}}}};
  const auto encoded = encode_manifest(manifest);
  const std::string manifest_hex = hex(content_id_of(encoded));
  std::string ab(reinterpret_cast<const char*>(a.bytes.data()), 16);
  ab.append(reinterpret_cast<const char*>(b.bytes.data()), 16);

  struct Case {
    const char* what;
    std::function<void()> call;
    std::string method;
    std::string path;
    std::string query;
    std::string content_type;  // "<none>" for raw bodies and bodiless requests
    std::string body;
  };
  const std::string json = "application/json";
  const std::string none = "<none>";
  const std::vector<Case> cases = {
      {"games", [&] { (void)r.list_games(); }, "GET", "/games", "", none, ""},
      {"builds, empty query", [&] { (void)r.list_builds({}); }, "GET", "/builds", "", none, ""},
      {"builds, game and limit", [&] { (void)r.list_builds({"g", std::nullopt, std::nullopt, 250}); },
       "GET", "/builds", "game=g&limit=250", none, ""},
      {"builds, all four", [&] { (void)r.list_builds({"a b&c/d", "win", "", 0}); },
       "GET", "/builds", "game=a%20b%26c%2Fd&platform=win&version=&limit=0", none, ""},
      {"build flags", [&] { (void)r.set_build_flags(a, {std::nullopt, true, std::nullopt}); },
       "PATCH", "/builds/" + hex(a), "", json, R"({"broken":null,"pinned":true,"note":null})"},
      {"streams", [&] { (void)r.list_streams(std::nullopt); }, "GET", "/streams", "", none, ""},
      {"streams, empty game", [&] { (void)r.list_streams(""); }, "GET", "/streams", "game=", none, ""},
      {"advance", [&] { (void)r.advance_stream("g", "rel/1 x?#", "win", b); },
       "PUT", "/streams/rel%2F1%20x%3F%23", "", json,
       R"({"game":"g","platform":"win","build_id":")" + hex(b) + R"("})"},
      {"description", [&] { (void)r.set_stream_description("g", "main", "caf\xc3\xa9 \"1\""); },
       "PATCH", "/streams/main", "", json, "{\"game\":\"g\",\"description\":\"caf\xc3\xa9 \\\"1\\\"\"}"},
      {"history", [&] { (void)r.stream_history("g&h", "a/b", "win", 20); },
       "GET", "/streams/a%2Fb/history", "game=g%26h&platform=win&limit=20", none, ""},
      {"events", [&] { (void)r.list_events(std::nullopt, 50); }, "GET", "/events", "limit=50", none, ""},
      {"events, game", [&] { (void)r.list_events("g", 50); }, "GET", "/events", "limit=50&game=g", none, ""},
      {"whoami", [&] { (void)r.whoami(); }, "GET", "/whoami", "", none, ""},
      {"p4 login", [&] { (void)r.login_p4("ann", "T1"); }, "POST", "/login/p4", "", json,
       R"({"user":"ann","ticket":"T1"})"},
      {"get manifest", [&] { (void)r.get_manifest(a); }, "GET", "/manifests/" + hex(a), "", none, ""},
      {"put manifest", [&] { (void)r.put_manifest(manifest, {"g", "win", "1", std::nullopt, "ship"}); },
       "PUT", "/manifests/" + manifest_hex, "game=g&platform=win&version=1&config=ship", none,
       std::string(encoded.begin(), encoded.end())},
      {"have, none", [&] { (void)r.missing_chunks({}); }, "POST", "/have", "", none, ""},
      {"have, two", [&] { (void)r.missing_chunks(std::vector<ContentId>{a, b}); }, "POST", "/have", "", none, ab},
      {"get chunk", [&] { (void)r.get_chunk(a); }, "GET", "/chunks/" + hex(a), "", none, ""},
      {"put chunk", [&] { (void)r.put_chunk(content_id_of(chunk), chunk); },
       "PUT", "/chunks/" + hex(content_id_of(chunk)), "", none, std::string(chunk.begin(), chunk.end())},
  };
  for (const auto& c : cases) {
    server_->clear_requests();
    c.call();
    const ReceivedRequest got = only_request();
    EXPECT_EQ(got.method, c.method) << c.what;
    EXPECT_EQ(got.path, c.path) << c.what;
    EXPECT_EQ(got.query, c.query) << c.what;
    EXPECT_EQ(header(got, "authorization"), "Bearer tok") << c.what;
    EXPECT_EQ(header(got, "content-type"), c.content_type) << c.what;
    EXPECT_EQ(got.body, c.body) << c.what;
    EXPECT_EQ(header(got, "transfer-encoding"), "<none>") << c.what;
    EXPECT_EQ(header(got, "expect"), "<none>") << c.what;
    const bool has_body = c.method != "GET";
    EXPECT_EQ(header(got, "content-length"), has_body ? std::to_string(c.body.size()) : "<none>") << c.what;
  }
}

TEST_F(RemoteTest, BaseUrlAndAuthorization) {
  const Remote slashes(server_->url() + "/api///", std::string("tok"));
  EXPECT_EQ(slashes.base_url, server_->url() + "/api");
  EXPECT_EQ(slashes.url("/builds", {}), server_->url() + "/api/builds");
  (void)slashes.list_games();
  EXPECT_EQ(only_request().path, "/api/games");

  server_->clear_requests();
  const Remote empty_token = remote("");
  EXPECT_EQ(empty_token.authorization, std::optional<std::string>("Bearer "));
  auto refused = empty_token.whoami();
  ASSERT_FALSE(refused);
  EXPECT_THAT(refused.error().message, StartsWith("http 401: "));
  // The server's parser trims the trailing space; http_test checks the bytes on the wire.
  EXPECT_EQ(header(only_request(), "authorization"), "Bearer");

  server_->clear_requests();
  const Remote anonymous = remote(std::nullopt);
  EXPECT_FALSE(anonymous.authorization);
  auto login = anonymous.login_p4("ann", "T1");
  ASSERT_TRUE(login) << login.error().message;
  EXPECT_EQ(login->token, "p4-issued");
  EXPECT_EQ(header(only_request(), "authorization"), "<none>");

  // A trailing space stays in the URL, and the request fails in the client.
  const Remote spaced(server_->url() + " ", std::string("tok"));
  EXPECT_EQ(spaced.base_url, server_->url() + " ");
  auto bad = spaced.list_games();
  ASSERT_FALSE(bad);
  EXPECT_EQ(bad.error().kind, ErrorKind::other);
  EXPECT_TRUE(bad.error().client_failure);
}

TEST_F(RemoteTest, DotSegmentsStayInThePath) {
  const Remote based(server_->url() + "/a/../b", std::string("tok"));
  (void)based.list_games();
  EXPECT_EQ(only_request().path, "/a/../b/games");

  const Remote r = remote();
  server_->clear_requests();
  (void)r.set_stream_description("g", "..", "d");
  EXPECT_EQ(only_request().method, "PATCH");
  EXPECT_EQ(only_request().path, "/streams/..");
  server_->clear_requests();
  (void)r.advance_stream("g", ".", "win", content_id_of(random_bytes(4, 4)));
  EXPECT_EQ(only_request().path, "/streams/.");
}

TEST_F(RemoteTest, CredentialsInTheServerUrlAreNeverSent) {
  const std::string with_user = "http://ann:secret@127.0.0.1:" + std::to_string(server_->port());
  const Remote anonymous(with_user, std::nullopt);
  auto login = anonymous.login_p4("ann", "T1");
  ASSERT_TRUE(login) << login.error().message;
  EXPECT_EQ(header(only_request(), "authorization"), "<none>");

  server_->clear_requests();
  const Remote bearer(with_user, std::string("tok"));
  ASSERT_TRUE(bearer.whoami());
  const auto got = only_request();
  EXPECT_EQ(got.headers.count("authorization"), 1u);
  EXPECT_EQ(header(got, "authorization"), "Bearer tok");
}

TEST_F(RemoteTest, TokenWithLineFeedSendsNothing) {
  const Remote r = remote("tok\n");
  const std::vector<std::uint8_t> bytes{1, 2, 3};
  auto err = [](const auto& result) { return result ? io_other("<succeeded>") : result.error(); };
  const IoError errors[] = {err(r.list_games()), err(r.whoami()), err(r.missing_chunks({})),
                            err(r.get_chunk(content_id_of(bytes))), err(r.put_chunk(content_id_of(bytes), bytes))};
  for (const auto& e : errors) {
    EXPECT_EQ(e.kind, ErrorKind::other);
    EXPECT_EQ(e.message, "http: failed to parse header value");
  }
  EXPECT_EQ(server_->connections_accepted(), 0u);
  EXPECT_TRUE(server_->requests().empty());
}

// ---- judging replies ------------------------------------------------------------------------

TEST_F(RemoteTest, StatusFailuresCarryTheTrimmedBody) {
  const Remote r = remote();
  struct Case {
    int status;
    std::string body;
    std::string message;
  };
  const Case cases[] = {
      {404, "  two words\n", "http 404: two words"},
      {500, "", "http 500"},
      {500, " \t\r\n \xc2\xa0\xe3\x80\x80", "http 500"},
      {503, "\xff bad \xc3(", "http 503: \xef\xbf\xbd bad \xef\xbf\xbd("},
      {400, "line one\nline two", "http 400: line one\nline two"},
      {302, "no location", "http 302: no location"},
  };
  for (const auto& c : cases) {
    server_->clear_faults();
    status_fault("/games", c.status, c.body);
    auto got = r.list_games();
    ASSERT_FALSE(got) << c.status;
    EXPECT_EQ(got.error().kind, ErrorKind::other);
    EXPECT_EQ(got.error().message, c.message);
    EXPECT_EQ(got.error().http_status, c.status);
  }
  server_->clear_faults();

  // An unknown chunk: the status failure, no hash check.
  const ContentId unknown = content_id_of(random_bytes(5, 9));
  auto missing = r.get_chunk(unknown);
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().message, "http 404: unknown chunk " + hex(unknown));
}

TEST_F(RemoteTest, RepliesDecodedByTheirKind) {
  const Remote r = remote();
  status_fault("/whoami", 204, "");
  auto empty = r.whoami();
  ASSERT_FALSE(empty);
  EXPECT_EQ(empty.error().message, "EOF while parsing a value at line 1 column 0");

  status_fault("/games", 200, R"({"not":"a list"})");
  auto object = r.list_games();
  ASSERT_FALSE(object);
  EXPECT_THAT(object.error().message, StartsWith("invalid type: map, expected a sequence at line 1 column "));

  // A discarded reply is never read as JSON.
  status_fault("/builds/.*", 200, "<html>fine</html>");
  EXPECT_TRUE(r.set_build_flags(content_id_of(random_bytes(4, 4)), {true, std::nullopt, std::nullopt}));

  status_fault("/events", 200, R"([{"at":1,"who":"w","action":"push","game":null,"detail":"d","extra":[{}]}])");
  auto events = r.list_events(std::nullopt, 5);
  ASSERT_TRUE(events) << events.error().message;
  EXPECT_EQ(events->at(0).detail, "d");
}

TEST_F(RemoteTest, ManifestsAndChunksAreCheckedAgainstTheirIds) {
  const Remote r = remote();
  const auto chunk = random_bytes(5000, 5);
  const ContentId chunk_id = content_id_of(chunk);
  ASSERT_TRUE(r.put_chunk(chunk_id, chunk));
  auto back = r.get_chunk(chunk_id);
  ASSERT_TRUE(back) << back.error().message;
  EXPECT_EQ(*back, chunk);

  const Manifest manifest{{"a.bin", {{chunk_id, 5000}}}};
  auto build = r.put_manifest(manifest, {"g", "win", std::nullopt, std::nullopt, std::nullopt});
  ASSERT_TRUE(build) << build.error().message;
  EXPECT_EQ(*build, content_id_of(encode_manifest(manifest)));
  auto fetched = r.get_manifest(*build);
  ASSERT_TRUE(fetched) << fetched.error().message;
  EXPECT_EQ(*fetched, manifest);

  fault("/chunks/.*", Fault::Kind::corrupt_body);
  auto corrupt = r.get_chunk(chunk_id);
  ASSERT_FALSE(corrupt);
  EXPECT_EQ(corrupt.error().message, "chunk " + hex(chunk_id) + " corrupt in transit");
  EXPECT_EQ(corrupt.error().kind, ErrorKind::corrupt_data);

  // A well-formed manifest of another build.
  const auto other = encode_manifest(Manifest{{"b.bin", {{chunk_id, 5000}}}});
  status_fault("/manifests/.*", 200, std::string(other.begin(), other.end()));
  auto wrong = r.get_manifest(*build);
  ASSERT_FALSE(wrong);
  EXPECT_EQ(wrong.error().message, "manifest " + hex(*build) + " corrupt in transit");
  EXPECT_EQ(wrong.error().kind, ErrorKind::corrupt_data);

  // Bytes that hash to the asked id but are no manifest: the parser's failure.
  server_->clear_faults();
  const std::string junk = "not a manifest";
  status_fault("/manifests/.*", 200, junk);
  auto unparsable = r.get_manifest(content_id_of(std::span(reinterpret_cast<const std::uint8_t*>(junk.data()), junk.size())));
  ASSERT_FALSE(unparsable);
  EXPECT_EQ(unparsable.error().message,
            parse_manifest(std::span(reinterpret_cast<const std::uint8_t*>(junk.data()), junk.size())).error().message);
}

TEST_F(RemoteTest, PresenceListOnTheWire) {
  const Remote r = remote();
  const auto chunk = random_bytes(100, 6);
  const ContentId have = content_id_of(chunk);
  const ContentId lack = content_id_of(random_bytes(100, 7));
  ASSERT_TRUE(r.put_chunk(have, chunk));

  auto missing = r.missing_chunks(std::vector<ContentId>{have, lack});
  ASSERT_TRUE(missing) << missing.error().message;
  EXPECT_EQ(*missing, std::vector<ContentId>{lack});

  auto none = r.missing_chunks({});
  ASSERT_TRUE(none) << none.error().message;
  EXPECT_TRUE(none->empty());

  // The reply is taken as the server lists it, repeats and strangers included.
  std::string twice(reinterpret_cast<const char*>(lack.bytes.data()), 16);
  twice += twice;
  status_fault("/have", 200, twice);
  auto repeated = r.missing_chunks(std::vector<ContentId>{have});
  ASSERT_TRUE(repeated);
  EXPECT_EQ(*repeated, (std::vector<ContentId>{lack, lack}));

  server_->clear_faults();
  status_fault("/have", 200, std::string(17, 'x'));
  auto malformed = r.missing_chunks(std::vector<ContentId>{have});
  ASSERT_FALSE(malformed);
  EXPECT_EQ(malformed.error().kind, ErrorKind::other);
  EXPECT_EQ(malformed.error().message, "malformed /have response");
}

// ---- connection failures and limits ---------------------------------------------------------

TEST_F(RemoteTest, ChunkEndpointsKeepIoFailuresOthersWrapThem) {
  const Remote r = remote();
  const auto chunk = random_bytes(200000, 8);
  const ContentId id = content_id_of(chunk);
  ASSERT_TRUE(r.put_chunk(id, chunk));

  fault("/chunks/.*", Fault::Kind::reset_before_body);
  fault("/games", Fault::Kind::reset_before_body);
  auto chunk_reset = r.get_chunk(id);
  ASSERT_FALSE(chunk_reset);
  EXPECT_EQ(chunk_reset.error().kind, ErrorKind::connection_reset);
  EXPECT_EQ(chunk_reset.error().message, "Connection reset by peer (os error 104)");
  EXPECT_EQ(chunk_reset.error().os_code, 104);
  EXPECT_FALSE(chunk_reset.error().client_failure);

  auto games_reset = r.list_games();
  ASSERT_FALSE(games_reset);
  EXPECT_EQ(games_reset.error().kind, ErrorKind::other);
  EXPECT_EQ(games_reset.error().message, "io: Connection reset by peer (os error 104)");
  EXPECT_TRUE(games_reset.error().client_failure);

  // While a body is read, an I/O failure stays itself on every endpoint.
  server_->clear_faults();
  fault("/chunks/.*", Fault::Kind::reset_mid_body);
  fault("/manifests/.*", Fault::Kind::truncate_body);
  auto mid = r.get_chunk(id);
  ASSERT_FALSE(mid);
  EXPECT_EQ(mid.error().kind, ErrorKind::connection_reset) << mid.error().message;
  auto truncated = r.get_manifest(id);
  ASSERT_FALSE(truncated);
  EXPECT_EQ(truncated.error().kind, ErrorKind::unexpected_eof) << truncated.error().message;

  // Nobody listening.
  int port;
  {
    testing::FakeServerConfig c;
    c.data_dir = std::filesystem::temp_directory_path() / ("tavra-remote-gone-" + std::to_string(::getpid()));
    auto gone = FakeServer::start(c);
    ASSERT_TRUE(gone);
    port = (*gone)->port();
  }
  const Remote closed("http://127.0.0.1:" + std::to_string(port), std::string("tok"));
  auto refused_chunk = closed.put_chunk(id, chunk);
  ASSERT_FALSE(refused_chunk);
  EXPECT_EQ(refused_chunk.error().kind, ErrorKind::connection_refused);
  EXPECT_EQ(refused_chunk.error().message, "Connection refused (os error 111)");
  auto refused_whoami = closed.whoami();
  ASSERT_FALSE(refused_whoami);
  EXPECT_EQ(refused_whoami.error().kind, ErrorKind::other);
  EXPECT_EQ(refused_whoami.error().message, "io: Connection refused (os error 111)");
  EXPECT_EQ(refused_whoami.error().client_failure, (ClientFailure{7, true}));
}

TEST_F(RemoteTest, RequestsThatChangeTheServerReachItOnce) {
  const Remote r = remote();
  const auto chunk = random_bytes(3000, 12);
  const ContentId chunk_id = content_id_of(chunk);
  ASSERT_TRUE(r.put_chunk(chunk_id, chunk));
  const Manifest manifest{{"a.bin", {{chunk_id, 3000}}}};
  const ContentId build = content_id_of(encode_manifest(manifest));
  struct Case {
    const char* what;
    std::string method;
    std::string path;
    std::function<bool()> call;  // true when it succeeded
  };
  const std::vector<Case> cases = {
      {"build flags", "PATCH", "/builds/.*", [&] { return r.set_build_flags(build, {true, std::nullopt, std::nullopt}).has_value(); }},
      {"advance", "PUT", "/streams/.*", [&] { return r.advance_stream("g", "main", "win", build).has_value(); }},
      {"description", "PATCH", "/streams/.*", [&] { return r.set_stream_description("g", "main", "d").has_value(); }},
      {"p4 login", "POST", "/login/p4", [&] { return r.login_p4("ann", "T1").has_value(); }},
      {"put manifest", "PUT", "/manifests/.*", [&] { return r.put_manifest(manifest, {"g", "win", std::nullopt, std::nullopt, std::nullopt}).has_value(); }},
  };
  for (const auto& c : cases) {
    // A pooled connection is waiting; the server resets the one the request arrives on.
    ASSERT_TRUE(r.list_games());
    server_->clear_faults();
    server_->clear_requests();
    fault(c.path, Fault::Kind::reset_before_body);
    EXPECT_FALSE(c.call()) << c.what;
    EXPECT_EQ(server_->request_count(c.path, c.method), 1u) << c.what;
  }
  server_->clear_faults();

  // Chunk transfers and the presence request stay on the pool.
  ASSERT_TRUE(r.list_games());
  const std::size_t before = server_->connections_accepted();
  ASSERT_TRUE(r.put_chunk(chunk_id, chunk));
  ASSERT_TRUE(r.get_chunk(chunk_id));
  ASSERT_TRUE(r.missing_chunks(std::vector<ContentId>{chunk_id}));
  EXPECT_EQ(server_->connections_accepted(), before);
}

TEST_F(RemoteTest, ChunkReplyIsNotReadPastItsLength) {
  // A body cap far above the chunk, far below what the server sends.
  HttpAgentOptions options;
  options.max_body_bytes = 1 << 20;
  const Remote r = remote("tok", options);
  const auto chunk = random_bytes(4096, 13);
  const ContentId id = content_id_of(chunk);
  ASSERT_TRUE(r.put_chunk(id, chunk));

  Fault oversize;
  oversize.path_regex = "/chunks/.*";
  oversize.kind = Fault::Kind::oversize_body;
  oversize.extra_bytes = 4 << 20;
  server_->add_fault(oversize);
  auto flood = r.get_chunk(id, {4096, nullptr});
  ASSERT_FALSE(flood);
  EXPECT_EQ(flood.error().kind, ErrorKind::corrupt_data);
  EXPECT_EQ(flood.error().message, "chunk " + hex(id) + " corrupt in transit");
  // One byte over is enough.
  server_->clear_faults();
  oversize.extra_bytes = 1;
  server_->add_fault(oversize);
  auto one_over = r.get_chunk(id, {4096, nullptr});
  ASSERT_FALSE(one_over);
  EXPECT_EQ(one_over.error().message, "chunk " + hex(id) + " corrupt in transit");

  // Exactly the length passes; an error reply is judged by its status, however long.
  server_->clear_faults();
  auto exact = r.get_chunk(id, {4096, nullptr});
  ASSERT_TRUE(exact) << exact.error().message;
  EXPECT_EQ(*exact, chunk);
  status_fault("/chunks/.*", 503, std::string(100, 'b'));
  auto busy = r.get_chunk(id, {10, nullptr});
  ASSERT_FALSE(busy);
  EXPECT_EQ(busy.error().message, "http 503: " + std::string(100, 'b'));
}

// A write that fails ends the chunk's request at once and is what comes back, as it was: in
// the middle of the body and at the last piece alike.
TEST_F(RemoteTest, AFailedChunkWriteComesBackAsItWas) {
  struct Case {
    const char* name;
    std::size_t size;
    int failing_call;  // the write that fails, counted from 1
  };
  const Case cases[] = {
      {"mid-body", 3 << 20, 2},
      {"the last piece", 5000, 1},
  };
  const Remote r = remote();
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const auto chunk = random_bytes(c.size, 17);
    const ContentId id = content_id_of(chunk);
    ASSERT_TRUE(r.put_chunk(id, chunk));
    int calls = 0;
    auto got = r.get_chunk_into(id, {c.size, nullptr}, [&](std::span<const std::uint8_t>) -> IoStatus {
      if (++calls < c.failing_call) return {};
      return fail(io_final(io_from_errno(EINTR)));
    });
    ASSERT_FALSE(got);
    EXPECT_EQ(calls, c.failing_call);
    EXPECT_EQ(got.error().kind, ErrorKind::interrupted);
    EXPECT_EQ(got.error().message, io_from_errno(EINTR).message);
    EXPECT_EQ(got.error().os_code, EINTR);
    EXPECT_TRUE(got.error().final);
    EXPECT_FALSE(got.error().client_failure.has_value());
  }
}

TEST_F(RemoteTest, TimeAndSizeLimitsBecomeKindOther) {
  HttpAgentOptions options;
  options.call_timeout = 500ms;  // with room for a loaded machine; the delays are far longer
  options.max_body_bytes = 100;
  const Remote r = remote("tok", options);

  fault("/whoami", Fault::Kind::delay, 2500);
  auto slow = r.whoami();
  ASSERT_FALSE(slow);
  EXPECT_EQ(slow.error().kind, ErrorKind::other);
  EXPECT_EQ(slow.error().message, "timeout: per call");
  EXPECT_EQ(slow.error().client_failure, (ClientFailure{28, true}));

  fault("/chunks/.*", Fault::Kind::delay, 2500);
  auto slow_chunk = r.get_chunk(content_id_of(random_bytes(3, 3)));
  ASSERT_FALSE(slow_chunk);
  EXPECT_EQ(slow_chunk.error().kind, ErrorKind::other);
  EXPECT_EQ(slow_chunk.error().message, "timeout: per call");

  status_fault("/games", 200, "[" + std::string(98, ' ') + "]");
  auto big = r.list_games();
  ASSERT_FALSE(big);
  EXPECT_EQ(big.error().kind, ErrorKind::other);
  EXPECT_EQ(big.error().message, "the response body is larger than request limit: 100");
  server_->clear_faults();
  status_fault("/games", 200, "[" + std::string(97, ' ') + "]");
  auto fits = r.list_games();
  ASSERT_TRUE(fits) << fits.error().message;
}

// Catalogue replies stop far below the agent's 256 MiB: one byte past a reply's bound refuses
// it, naming the reply and the bound; a reply of exactly the bound is read.
TEST_F(RemoteTest, CatalogueRepliesAreBoundedByWhatTheyCarry) {
  const Remote r = remote();
  const auto status = [](const auto& result) -> IoStatus {
    if (!result) return fail(result.error());
    return {};
  };
  struct Case {
    std::string path;
    std::uint64_t bound;
    std::string what;
    std::string fitting;  // a valid reply, padded with blanks to the bound; "": not tried
    std::function<IoStatus()> call;
  };
  const Case cases[] = {
      {"/games", max_record_list_bytes, "the games list", "", [&] { return status(r.list_games()); }},
      {"/builds", max_record_list_bytes, "the builds list", "[]", [&] { return status(r.list_builds({})); }},
      {"/streams", max_record_list_bytes, "the streams list", "", [&] { return status(r.list_streams("g")); }},
      {"/streams/s/history", max_record_list_bytes, "the stream history", "",
       [&] { return status(r.stream_history("g", "s", "win", 20)); }},
      {"/events", max_record_list_bytes, "the events list", "", [&] { return status(r.list_events("g", 50)); }},
      {"/whoami", max_record_bytes, "the identity reply", R"({"name":"ann"})", [&] { return status(r.whoami()); }},
      {"/login/p4", max_record_bytes, "the login reply", "", [&] { return status(r.login_p4("ann", "T1")); }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.path);
    server_->clear_faults();
    status_fault(c.path, 200, std::string(c.bound + 1, ' '));
    auto refused = c.call();
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().kind, ErrorKind::other);
    EXPECT_EQ(refused.error().message,
              "the server's reply was refused: " + c.what + " is longer than " + std::to_string(c.bound) + " bytes");
    EXPECT_TRUE(refused.error().client_failure.has_value());

    if (c.fitting.empty()) continue;
    server_->clear_faults();
    status_fault(c.path, 200, c.fitting + std::string(c.bound - c.fitting.size(), ' '));
    auto fits = c.call();
    EXPECT_TRUE(fits) << fits.error().message;
  }
}

TEST_F(RemoteTest, AServerThatStopsAnsweringIsNamed) {
  HttpAgentOptions options;
  options.stall_timeout = 300ms;
  const Remote r = remote("tok", options);
  fault(".*", Fault::Kind::hold);
  const std::string text = "the server at " + server_->url() + " is not responding";

  auto games = r.list_games();
  ASSERT_FALSE(games);
  EXPECT_EQ(games.error().kind, ErrorKind::other);
  EXPECT_EQ(games.error().message, text);
  EXPECT_EQ(games.error().client_failure, (ClientFailure{28, true}));

  // A chunk endpoint too: transient, so the transfers try again by their own rule.
  auto chunk = r.get_chunk(content_id_of(random_bytes(3, 3)));
  ASSERT_FALSE(chunk);
  EXPECT_EQ(chunk.error().message, text);
  EXPECT_EQ(chunk.error().client_failure, (ClientFailure{28, true}));
}

// ---- the catalogue end to end, and the shared pool ------------------------------------------

TEST_F(RemoteTest, CatalogueRoundTrip) {
  const Remote r = remote();
  auto me = r.whoami();
  ASSERT_TRUE(me) << me.error().message;
  EXPECT_EQ(me->name, "ann");

  const auto chunk = random_bytes(64, 10);
  ASSERT_TRUE(r.put_chunk(content_id_of(chunk), chunk));
  const Manifest manifest{{"x", {{content_id_of(chunk), 64}}}};
  auto id = r.put_manifest(manifest, {"game one", "win", "1.2", "r7", std::nullopt});
  ASSERT_TRUE(id) << id.error().message;
  ASSERT_TRUE(r.advance_stream("game one", "rel/main", "win", *id));
  ASSERT_TRUE(r.set_stream_description("game one", "rel/main", "nightly"));
  ASSERT_TRUE(r.set_build_flags(*id, {std::nullopt, true, "notes"}));

  auto games = r.list_games();
  ASSERT_TRUE(games) << games.error().message;
  EXPECT_THAT(*games, ::testing::Contains("game one"));
  auto builds = r.list_builds({"game one", std::nullopt, std::nullopt, 10});
  ASSERT_TRUE(builds) << builds.error().message;
  ASSERT_EQ(builds->size(), 1u);
  EXPECT_EQ(builds->at(0).id, hex(*id));
  EXPECT_EQ(builds->at(0).rev, std::optional<std::string>("r7"));
  EXPECT_TRUE(builds->at(0).pinned);
  auto streams = r.list_streams("game one");
  ASSERT_TRUE(streams) << streams.error().message;
  ASSERT_EQ(streams->size(), 1u);
  EXPECT_EQ(streams->at(0).name, "rel/main");
  EXPECT_EQ(streams->at(0).description, std::optional<std::string>("nightly"));
  auto history = r.stream_history("game one", "rel/main", "win", 5);
  ASSERT_TRUE(history) << history.error().message;
  ASSERT_EQ(history->size(), 1u);
  EXPECT_EQ(history->at(0).build_id, hex(*id));
  auto events = r.list_events("game one", 10);
  ASSERT_TRUE(events) << events.error().message;
  EXPECT_FALSE(events->empty());
}

TEST_F(RemoteTest, EightThreadsShareAtMostEightConnections) {
  const Remote r = remote();
  std::vector<std::vector<std::uint8_t>> chunks;
  std::vector<ContentId> ids;
  for (unsigned i = 0; i < 8; ++i) {
    chunks.push_back(random_bytes(1 << 20, 100 + i));
    ids.push_back(content_id_of(chunks.back()));
    ASSERT_TRUE(server_->put_chunk(chunks.back()));
  }
  const std::size_t before = server_->connections_accepted();
  std::atomic<int> failures{0};
  std::vector<std::thread> threads;
  for (unsigned t = 0; t < 8; ++t) {
    threads.emplace_back([&, t] {
      for (unsigned n = 0; n < 24; ++n) {
        const unsigned i = (t + n) % 8;
        auto got = r.get_chunk(ids[i]);
        if (!got || *got != chunks[i]) ++failures;
      }
    });
  }
  for (auto& t : threads) t.join();
  EXPECT_EQ(failures.load(), 0);
  EXPECT_EQ(server_->request_count("/chunks/.*", "GET"), 8u * 24u);
  EXPECT_LE(server_->connections_accepted() - before, 8u);
}

TEST_F(RemoteTest, IdleConnectionIsReusedOnlyWithinTheIdleLimit) {
  const Remote kept = remote();
  ASSERT_TRUE(kept.whoami());
  ASSERT_TRUE(kept.list_games());
  EXPECT_EQ(server_->connections_accepted(), 1u);

  HttpAgentOptions short_idle;
  short_idle.idle_timeout = 1s;
  const Remote expiring = remote("tok", short_idle);
  ASSERT_TRUE(expiring.whoami());
  std::this_thread::sleep_for(2500ms);  // idle past the limit (the server keeps it open longer)
  ASSERT_TRUE(expiring.whoami());
  EXPECT_EQ(server_->connections_accepted(), 3u);
}

}  // namespace
}  // namespace tavra
