// The HTTP agent against servers started here on 127.0.0.1: time limits, size limits,
// redirects, header refusal, connection failures, TLS and proxies.
#include "tavra/http_agent.hpp"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <sstream>
#include <thread>

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <httplib.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>

#include "proxy_env.hpp"
#include "tavra/percent_encode.hpp"

namespace tavra {
namespace {

using namespace std::chrono_literals;
using ::testing::HasSubstr;
using ::testing::Not;
using ::testing::StartsWith;

// ---- a raw TCP server: each accepted connection goes to `handler` on its own thread -------

class RawServer {
 public:
  using Handler = std::function<void(int fd, RawServer& self)>;

  explicit RawServer(Handler handler) : handler_(std::move(handler)) {
    listener_ = ::socket(AF_INET, SOCK_STREAM, 0);
    // SO_REUSEADDR must be set before bind to have any effect on it.
    int one = 1;
    ::setsockopt(listener_, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ::bind(listener_, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
    ::listen(listener_, 64);
    socklen_t len = sizeof addr;
    ::getsockname(listener_, reinterpret_cast<sockaddr*>(&addr), &len);
    port_ = ntohs(addr.sin_port);
    // The accept thread starts last, so `port_` and the listener are ready before any handler can
    // run.
    acceptor_ = std::thread([this] { accept_loop(); });
  }

  // Order matters here. Setting `stop_` first releases every handler blocked in `hold()`. Shutting
  // the listener down makes the blocked `accept` fail, which ends `accept_loop`. The acceptor is
  // joined before the workers, so `workers_` no longer grows while it is iterated.
  ~RawServer() {
    stop_ = true;
    ::shutdown(listener_, SHUT_RDWR);
    acceptor_.join();
    for (auto& t : workers_) t.join();
    ::close(listener_);
  }

  std::string url(const std::string& path = "/") const { return "http://127.0.0.1:" + std::to_string(port_) + path; }
  int port() const { return port_; }
  bool stopping() const { return stop_; }
  int connections() const { return connections_; }

  // Handlers run on worker threads while the test thread reads, so `heads_` is touched only under
  // `mutex_`. `heads()` returns a copy, giving the caller a snapshot.
  void record(std::string text) {
    std::lock_guard<std::mutex> g(mutex_);
    heads_.push_back(std::move(text));
  }
  std::vector<std::string> heads() const {
    std::lock_guard<std::mutex> g(mutex_);
    return heads_;
  }

  // Reads up to the end of the request head; "" when the peer goes away first.
  static std::string read_head(int fd) {
    // It reads one byte per `recv`, so nothing past the blank line is taken from the socket. Any
    // body stays there for `read_exactly`. A head that reaches 1 << 20 bytes (1048576) without
    // ending also yields "".
    std::string head;
    char c;
    while (head.size() < 1 << 20 && ::recv(fd, &c, 1, 0) == 1) {
      head.push_back(c);
      if (head.ends_with("\r\n\r\n")) return head;
    }
    return "";
  }
  // Discards `n` bytes in reads of at most 64 KiB. It stops early, without error, on EOF or a
  // failed `recv`.
  static void read_exactly(int fd, std::size_t n) {
    std::vector<char> buf(64 * 1024);
    while (n > 0) {
      const auto got = ::recv(fd, buf.data(), std::min(n, buf.size()), 0);
      if (got <= 0) return;
      n -= static_cast<std::size_t>(got);
    }
  }
  // Looks only for the exact-case "Content-Length: " and parses from just after that 16-character
  // prefix. `stoul` stops at the "\r", so "Content-Length: 32\r\n" gives 32. A head without the
  // header gives 0.
  static std::size_t content_length(const std::string& head) {
    const auto at = head.find("Content-Length: ");
    return at == std::string::npos ? 0 : std::stoul(head.substr(at + 16));
  }
  // `send` may take only part of the data, hence the loop. MSG_NOSIGNAL makes a write to a
  // departed client fail with an error instead of raising SIGPIPE in the test process.
  static void write_all(int fd, std::string_view data) {
    while (!data.empty()) {
      const auto n = ::send(fd, data.data(), data.size(), MSG_NOSIGNAL);
      if (n <= 0) return;
      data.remove_prefix(static_cast<std::size_t>(n));
    }
  }
  // Linger switched on with a zero timeout makes the worker's later `close` drop unsent data and
  // send RST instead of FIN. That is how the tests produce `connection_reset` rather than end of
  // file.
  static void reset(int fd) {
    linger l{1, 0};  // close with RST
    ::setsockopt(fd, SOL_SOCKET, SO_LINGER, &l, sizeof l);
  }
  // Blocks until the server stops (for peers that must never get an answer).
  void hold() const {
    while (!stop_) std::this_thread::sleep_for(10ms);
  }

 private:
  // Each accepted connection is counted, then served on a new worker that closes the descriptor
  // once the handler returns. Only this thread appends to `workers_` until the destructor has
  // joined it.
  void accept_loop() {
    for (;;) {
      const int fd = ::accept(listener_, nullptr, nullptr);
      if (fd < 0) return;
      ++connections_;
      workers_.emplace_back([this, fd] {
        handler_(fd, *this);
        ::close(fd);
      });
    }
  }

  Handler handler_;
  int listener_ = -1;
  int port_ = 0;
  // Atomic because `hold()` polls it from worker threads while the destructor sets it.
  std::atomic<bool> stop_{false};
  // Atomic because workers are started here while the test thread reads the count.
  std::atomic<int> connections_{0};
  std::thread acceptor_;
  std::vector<std::thread> workers_;
  mutable std::mutex mutex_;
  std::vector<std::string> heads_;
};

// An httplib server on 127.0.0.1 with an ephemeral port, served from its own thread.
template <class Server = httplib::Server>
class Served {
 public:
  // Forwards the arguments to the server, as the TLS test does with a certificate and key. Routes
  // must be registered before `start`.
  template <class... Args>
  explicit Served(Args&&... args) : server(std::forward<Args>(args)...) {}
  // `bind_to_any_port` picks a free loopback port before the listening thread starts. So `url` is
  // valid as soon as `start` returns.
  void start() {
    port_ = server.bind_to_any_port("127.0.0.1");
    thread_ = std::thread([this] { server.listen_after_bind(); });
  }
  // `stop` ends `listen_after_bind`, so the join cannot hang. The `joinable` check covers a
  // `Served` whose `start` was never called.
  ~Served() {
    server.stop();
    if (thread_.joinable()) thread_.join();
  }
  std::string url(const std::string& scheme, const std::string& path) const {
    return scheme + "://127.0.0.1:" + std::to_string(port_) + path;
  }
  Server server;

 private:
  int port_ = 0;
  std::thread thread_;
};

HttpRequest get(std::string url) {
  HttpRequest r;
  r.method = "GET";
  r.url = std::move(url);
  return r;
}

std::string text_of(const std::vector<std::uint8_t>& b) { return {b.begin(), b.end()}; }

// Sets environment variables for the scope of one test.
class EnvGuard {
 public:
  void set(const char* name, const std::string& value) {
    // `emplace` leaves an existing entry in place. When a name is set twice, the value saved is
    // the one from before the first set, and the destructor restores that. A variable that was
    // unset is unset again.
    saved_.emplace(name, std::getenv(name) ? std::optional<std::string>(std::getenv(name)) : std::nullopt);
    ::setenv(name, value.c_str(), 1);
  }
  ~EnvGuard() {
    for (const auto& [name, value] : saved_) {
      if (value) ::setenv(name.c_str(), value->c_str(), 1); else ::unsetenv(name.c_str());
    }
  }

 private:
  std::map<std::string, std::optional<std::string>> saved_;
};

// ---- plain helpers ---------------------------------------------------------------------------

TEST(PercentEncode, KeepsTheUnreservedSetAndEncodesEveryOtherByte) {
  // Builds the expected encoding independently: every byte value 0 to 255 is present once. ASCII
  // letters and digits and the eight marks "!()*-._~" stay as they are. Every other byte becomes
  // '%' and two uppercase hex digits, so space (0x20) becomes "%20". The `c < 128` check keeps
  // `isalnum` from judging high bytes by locale.
  std::string all;
  for (int c = 0; c < 256; ++c) all.push_back(static_cast<char>(c));
  std::string expected;
  for (int c = 0; c < 256; ++c) {
    const bool keep = (c < 128 && std::isalnum(c)) || (c != 0 && std::string_view("!()*-._~").find(static_cast<char>(c)) != std::string_view::npos);
    if (keep) {
      expected.push_back(static_cast<char>(c));
    } else {
      // Three characters plus the terminating NUL.
      char buf[4];
      std::snprintf(buf, sizeof buf, "%%%02X", c);
      expected += buf;
    }
  }
  EXPECT_EQ(percent_encode(all), expected);
  EXPECT_EQ(percent_encode("a b&c/d"), "a%20b%26c%2Fd");
  // Multi-byte UTF-8 is encoded byte by byte, not per character.
  EXPECT_EQ(percent_encode("\xc3\xa9"), "%C3%A9");
}

TEST(ProxyEnv, FirstUsableVariableWins) {
  struct Case {
    std::map<std::string, std::string> env;
    std::string proxy;
    std::string no_proxy;
  };
  const Case cases[] = {
      {{}, "", ""},
      {{{"http_proxy", "http://h:1"}, {"HTTPS_PROXY", "http://s:2"}}, "http://s:2", ""},
      {{{"ALL_PROXY", "socks5h://a:3"}, {"all_proxy", "http://b:4"}, {"http_proxy", "http://c:5"}}, "socks5h://a:3", ""},
      // Unset, empty and unusable values are passed over.
      {{{"ALL_PROXY", ""}, {"all_proxy", "not a url"}, {"HTTPS_PROXY", "ftp://f:21"}, {"https_proxy", "h:8080"}},
       "h:8080", ""},
      {{{"HTTP_PROXY", "http://:9"}, {"http_proxy", "https://p"}}, "https://p", ""},
      {{{"NO_PROXY", "a.example"}, {"no_proxy", "b.example"}}, "", "a.example"},
      {{{"NO_PROXY", ""}, {"no_proxy", "b.example,127.0.0.1"}}, "", "b.example,127.0.0.1"},
  };
  for (const auto& c : cases) {
    // The lambda plays the part of `getenv`, so the real environment of the test process is never
    // read or changed.
    const auto settings = proxy_from_env([&](const char* name) -> std::optional<std::string> {
      const auto it = c.env.find(name);
      if (it == c.env.end()) return std::nullopt;
      return it->second;
    });
    EXPECT_EQ(settings.proxy, c.proxy);
    EXPECT_EQ(settings.no_proxy, c.no_proxy);
  }
}

TEST(RootCertificates, BuiltInSetIsTheMozillaBundleOfTheBuild) {
  const auto pem = builtin_root_certificates();
  const std::string text(pem.data(), pem.size());
  EXPECT_THAT(text, StartsWith("-----BEGIN CERTIFICATE-----"));
  // More than 1000 lines shows a full bundle, not a single certificate. The byte-for-byte
  // comparison runs only where the system bundle file exists.
  EXPECT_GT(std::count(text.begin(), text.end(), '\n'), 1000);
  std::ifstream in("/etc/ssl/certs/ca-certificates.crt", std::ios::binary);
  if (in) {
    std::stringstream file;
    file << in.rdbuf();
    EXPECT_EQ(text, file.str());
  }
}

// ---- failures before anything is sent, and while connecting ---------------------------------

TEST(HttpAgent, HeaderValueWithControlCharacterIsRefusedBeforeSending) {
  RawServer server([](int fd, RawServer& self) {
    // Records each head it receives, so the test can show that refused requests never reached the
    // wire.
    self.record(RawServer::read_head(fd));
    RawServer::write_all(fd, "HTTP/1.1 200 OK\r\nContent-Length: 0\r\nConnection: close\r\n\r\n");
  });
  HttpAgent agent;
  // The embedded NUL needs the length-3 constructor, because a plain literal would stop at the
  // NUL. The set covers LF, NUL, 0x01, 0x1f, DEL and CR.
  for (const std::string& bad : std::vector<std::string>{"t\n", std::string("a\0b", 3), "\x01", "\x1f", "x\x7f", "\r"}) {
    auto req = get(server.url());
    req.headers.push_back({"authorization", "Bearer " + bad});
    auto r = agent.send(req);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().kind, HttpFailureKind::bad_header_value);
    EXPECT_EQ(r.error().text, "failed to parse header value");
  }
  // Zero accepted connections proves the refusal happens before connecting.
  EXPECT_EQ(server.connections(), 0);

  // Tab, trailing space and bytes above 127 go out unchanged.
  auto tab = get(server.url());
  tab.headers.push_back({"x-tab", "a\tb \x80"});
  // A value that ends in a space after "Bearer" is kept too.
  tab.headers.push_back({"authorization", "Bearer "});
  auto ok = agent.send(tab);
  ASSERT_TRUE(ok) << ok.error().text;
  EXPECT_EQ(ok->status, 200);
  ASSERT_EQ(server.heads().size(), 1u);
  // The exact bytes and the order of the two headers both survive.
  EXPECT_THAT(server.heads()[0], HasSubstr("\r\nx-tab: a\tb \x80\r\nauthorization: Bearer \r\n"));
}

TEST(HttpAgent, ConnectionRefusedIsAnIoFailure) {
  int port;
  {
    // The server is destroyed at the end of this block, so nothing listens on `port` any more when
    // the request goes out.
    RawServer gone([](int, RawServer&) {});
    port = gone.port();
  }
  HttpAgent agent;
  auto r = agent.send(get("http://127.0.0.1:" + std::to_string(port) + "/games"));
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().kind, HttpFailureKind::io);
  ASSERT_TRUE(r.error().io);
  EXPECT_EQ(r.error().io->kind, ErrorKind::connection_refused);
  EXPECT_EQ(r.error().io->message, "Connection refused (os error 111)");
  EXPECT_EQ(r.error().text, "io: Connection refused (os error 111)");
  EXPECT_EQ(r.error().curl_code, 7);
  EXPECT_TRUE(r.error().transient);
}

TEST(HttpAgent, ResetBeforeTheHeadAndWhileTheBodyIsRead) {
  // Resets right after reading the head, before any reply. The failure therefore comes back as the
  // error of `send` itself.
  RawServer before([](int fd, RawServer&) {
    RawServer::read_head(fd);
    RawServer::reset(fd);
  });
  // Sends a full head promising 100000 bytes plus 10 of them, then resets. Because the head
  // arrived, the result is a reply whose `body_failure` holds the reset.
  RawServer during([](int fd, RawServer&) {
    RawServer::read_head(fd);
    RawServer::write_all(fd, "HTTP/1.1 200 OK\r\nContent-Length: 100000\r\n\r\n0123456789");
    std::this_thread::sleep_for(50ms);  // let the head reach the client before the RST
    RawServer::reset(fd);
  });
  // Sends 10 of 100 promised bytes, then the worker closes normally with FIN. So the body ends
  // early as `unexpected_eof`, not as a reset.
  RawServer truncated([](int fd, RawServer&) {
    RawServer::read_head(fd);
    RawServer::write_all(fd, "HTTP/1.1 200 OK\r\nContent-Length: 100\r\n\r\n0123456789");
  });
  HttpAgent agent;

  auto r1 = agent.send(get(before.url()));
  ASSERT_FALSE(r1);
  EXPECT_EQ(r1.error().kind, HttpFailureKind::io);
  EXPECT_EQ(r1.error().io->kind, ErrorKind::connection_reset) << r1.error().text;

  auto r2 = agent.send(get(during.url()));
  ASSERT_TRUE(r2) << r2.error().text;
  ASSERT_TRUE(r2->body_failure);
  EXPECT_EQ(r2->body_failure->kind, HttpFailureKind::io);
  EXPECT_EQ(r2->body_failure->io->kind, ErrorKind::connection_reset) << r2->body_failure->text;

  auto r3 = agent.send(get(truncated.url()));
  ASSERT_TRUE(r3) << r3.error().text;
  ASSERT_TRUE(r3->body_failure);
  EXPECT_EQ(r3->body_failure->io->kind, ErrorKind::unexpected_eof);
}

TEST(HttpAgent, MalformedReplyDataIsNoConnectionFailureNorAStaleOne) {
  // A chunked body whose size line is no number: libcurl's receive error without an OS error.
  RawServer malformed([](int fd, RawServer&) {
    RawServer::read_head(fd);
    // "zz" is not a hex chunk size, so parsing the body fails after a valid head.
    RawServer::write_all(fd, "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\nzz\r\nabc\r\n");
  });
  int closed_port;
  {
    RawServer gone([](int, RawServer&) {});
    closed_port = gone.port();
  }
  HttpAgent agent;
  // The same agent runs both checks, so state it carries from one send to the next would show up
  // in the second.
  auto expect_malformed = [&](const char* when) {
    auto r = agent.send(get(malformed.url("/chunks/x")));
    ASSERT_TRUE(r) << when << ": " << r.error().text;
    ASSERT_TRUE(r->body_failure) << when;
    EXPECT_EQ(r->body_failure->kind, HttpFailureKind::other) << when << ": " << r->body_failure->text;
    EXPECT_FALSE(r->body_failure->io) << when;
    EXPECT_FALSE(r->body_failure->transient) << when;
    EXPECT_THAT(r->body_failure->text, Not(HasSubstr("os error"))) << when;
  };
  expect_malformed("first request");
  // The refused connect leaves its OS error behind; the next failure must not wear it.
  auto refused = agent.send(get("http://127.0.0.1:" + std::to_string(closed_port) + "/"));
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().io->kind, ErrorKind::connection_refused);
  expect_malformed("after a refused connect");
}

TEST(HttpAgent, PathGoesOutAsBuilt) {
  RawServer server([](int fd, RawServer& self) {
    const auto head = RawServer::read_head(fd);
    // Keeps only the request line, the part that shows the path.
    self.record(head.substr(0, head.find("\r\n")));
    RawServer::write_all(fd, "HTTP/1.1 200 OK\r\nContent-Length: 0\r\nConnection: close\r\n\r\n");
  });
  HttpAgent agent;
  // Dot segments and doubled slashes must arrive untouched, not normalised away.
  for (const char* path : {"/a/../b/games", "/streams/..", "/streams/.", "/x/./y//z"}) {
    auto r = agent.send(get(server.url(path)));
    ASSERT_TRUE(r) << r.error().text;
  }
  EXPECT_THAT(server.heads(), ::testing::ElementsAre("GET /a/../b/games HTTP/1.1", "GET /streams/.. HTTP/1.1",
                                                     "GET /streams/. HTTP/1.1", "GET /x/./y//z HTTP/1.1"));
}

TEST(HttpAgent, CancelAbandonsTheRequestInFlight) {
  RawServer silent([](int fd, RawServer& self) {
    self.record(RawServer::read_head(fd));
    self.hold();
  });
  // Long enough that only the cancel can end the request early; short enough that a cancel
  // which fails to abort shows as a timeout.
  HttpAgentOptions options;
  options.call_timeout = 30s;
  HttpAgent agent(options);
  std::atomic<bool> cancel{false};
  // The flag is only read through the pointer, so `cancel` must outlive every send that uses
  // `req`.
  auto req = get(silent.url("/chunks/x"));
  req.cancel = &cancel;
  // Waiting for a recorded head ensures the cancel lands while the request is in flight, not
  // before it leaves.
  std::thread canceller([&] {
    while (silent.heads().empty()) std::this_thread::sleep_for(5ms);
    cancel = true;
  });
  auto r = agent.send(req);
  canceller.join();
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().kind, HttpFailureKind::cancelled);
  EXPECT_EQ(r.error().text, "request cancelled");
  EXPECT_FALSE(r.error().transient);

  // Already set: nothing goes out.
  auto again = agent.send(req);
  ASSERT_FALSE(again);
  EXPECT_EQ(again.error().kind, HttpFailureKind::cancelled);
  EXPECT_EQ(silent.connections(), 1);
}

// ---- time limits -----------------------------------------------------------------------------

TEST(HttpAgent, PerCallLimitCoversTheWaitForTheReply) {
  RawServer silent([](int fd, RawServer& self) {
    RawServer::read_head(fd);
    self.hold();
  });
  HttpAgentOptions options;
  // The server never answers after reading the head, so only this 300 ms limit can end the call.
  options.call_timeout = 300ms;
  HttpAgent agent(options);
  auto r = agent.send(get(silent.url()));
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().kind, HttpFailureKind::call_timeout);
  EXPECT_EQ(r.error().text, "timeout: per call");
  EXPECT_EQ(r.error().curl_code, 28);
  EXPECT_TRUE(r.error().transient);
}

TEST(HttpAgent, SendBodyLimitCoversOnlyTheBody) {
  // Never reads the body: the client's socket buffers fill and the upload stalls.
  RawServer stalled([](int fd, RawServer& self) {
    RawServer::read_head(fd);
    self.hold();
  });
  // Reads the body at once, then is slow to answer: no send-body timeout for that wait.
  RawServer slow_reply([](int fd, RawServer&) {
    const auto head = RawServer::read_head(fd);
    RawServer::read_exactly(fd, RawServer::content_length(head));
    // 1500 ms of silence after the whole 32-byte body was read. Success here shows the 300 ms
    // send-body limit no longer runs once the body is sent.
    std::this_thread::sleep_for(1500ms);
    RawServer::write_all(fd, "HTTP/1.1 201 Created\r\nContent-Length: 2\r\nConnection: close\r\n\r\nok");
  });
  HttpAgentOptions options;
  options.send_body_timeout = 300ms;
  options.call_timeout = 60s;
  HttpAgent agent(options);
  // 64 << 20 is 67108864 bytes, far more than the socket buffers hold. With the server not
  // reading, the upload stops moving and the 300 ms send-body limit fires, long before the 60 s
  // call limit.
  const std::vector<std::uint8_t> body(64 << 20, 0x5a);

  auto req = get(stalled.url("/chunks/x"));
  req.method = "PUT";
  req.body = std::span<const std::uint8_t>(body);
  auto r = agent.send(req);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().kind, HttpFailureKind::send_body_timeout);
  EXPECT_EQ(r.error().text, "timeout: send body");
  EXPECT_EQ(r.error().curl_code, 28);
  EXPECT_TRUE(r.error().transient);

  auto small = get(slow_reply.url("/have"));
  small.method = "POST";
  const std::vector<std::uint8_t> ids(32, 1);
  small.body = std::span<const std::uint8_t>(ids);
  auto ok = agent.send(small);
  ASSERT_TRUE(ok) << ok.error().text;
  EXPECT_EQ(ok->status, 201);
  EXPECT_EQ(text_of(ok->body), "ok");
}

// A server that stops answering: no byte either way for the stall limit, wherever the request
// is, ends it; a slow server that keeps sending does not.
TEST(HttpAgent, StallLimitEndsARequestTheServerStoppedAnswering) {
  struct Case {
    const char* where;
    RawServer::Handler handler;
    // `head_arrives` selects where the failure shows: inside the reply's `body_failure` when a
    // head came back, otherwise as the error of `send`.
    std::size_t upload_bytes;  // 0: a GET
    bool head_arrives;
  };
  const Case cases[] = {
      {"waiting for the head",
       [](int fd, RawServer& self) {
         RawServer::read_head(fd);
         self.hold();
       },
       0, false},
      {"reading the body",
       [](int fd, RawServer& self) {
         RawServer::read_head(fd);
         RawServer::write_all(fd, "HTTP/1.1 200 OK\r\nContent-Length: 100\r\n\r\n0123456789");
         self.hold();
       },
       0, true},
      {"sending the body (never read)",
       [](int fd, RawServer& self) {
         RawServer::read_head(fd);
         self.hold();
       },
       64 << 20, false},
  };
  // Only the stall limit is short, so it alone can explain the failures below.
  HttpAgentOptions options;
  options.stall_timeout = 300ms;
  options.call_timeout = 60s;
  options.send_body_timeout = 60s;
  HttpAgent agent(options);
  for (const Case& c : cases) {
    // A fresh server per case. Its destructor at the end of the iteration sets `stop_`, which
    // releases the handler's `hold()`.
    RawServer server(c.handler);
    const std::vector<std::uint8_t> body(c.upload_bytes, 0x5a);
    auto req = get(server.url("/chunks/x"));
    if (!body.empty()) {
      req.method = "PUT";
      req.body = std::span<const std::uint8_t>(body);
    }
    auto r = agent.send(req);
    const HttpFailure* f = nullptr;
    if (c.head_arrives) {
      ASSERT_TRUE(r) << c.where << ": " << r.error().text;
      ASSERT_TRUE(r->body_failure) << c.where;
      f = &*r->body_failure;
    } else {
      ASSERT_FALSE(r) << c.where;
      f = &r.error();
    }
    EXPECT_EQ(f->kind, HttpFailureKind::not_responding) << c.where << ": " << f->text;
    EXPECT_EQ(f->text, "the server is not responding") << c.where;
    EXPECT_TRUE(f->transient) << c.where;
  }

  // One byte every 100 ms for 2 s: slow, never silent for the limit.
  RawServer trickle([](int fd, RawServer&) {
    RawServer::read_head(fd);
    RawServer::write_all(fd, "HTTP/1.1 200 OK\r\nContent-Length: 20\r\nConnection: close\r\n\r\n");
    for (int i = 0; i < 20; ++i) {
      std::this_thread::sleep_for(100ms);
      RawServer::write_all(fd, "x");
    }
  });
  auto slow = agent.send(get(trickle.url()));
  ASSERT_TRUE(slow) << slow.error().text;
  EXPECT_FALSE(slow->body_failure) << slow->body_failure->text;
  EXPECT_EQ(slow->body.size(), 20u);
}

// A listener whose backlog is full takes no more connections: the client's connect hangs.
TEST(HttpAgent, ConnectLimitEndsAConnectThatHangs) {
  // A backlog of 0 keeps the kernel's accept queue as small as it goes. Since the listener never
  // accepts, queued connects stay pending.
  const int listener = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ASSERT_EQ(::bind(listener, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
  ASSERT_EQ(::listen(listener, 0), 0);
  socklen_t len = sizeof addr;
  ::getsockname(listener, reinterpret_cast<sockaddr*>(&addr), &len);
  // Fill the backlog (never accepted) until a connect no longer completes at once.
  std::vector<int> fillers;
  // Up to eight nonblocking connects fill the queue. Their results are not checked, because the
  // only aim is that a later connect gets no answer.
  for (int i = 0; i < 8; ++i) {
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK, 0);
    ::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
    fillers.push_back(fd);
  }
  HttpAgentOptions options;
  options.connect_timeout = 300ms;
  options.call_timeout = 60s;
  HttpAgent agent(options);
  // With the queue full this connect hangs, so only the 300 ms connect limit ends it. The result
  // is reported as `not_responding`.
  auto r = agent.send(get("http://127.0.0.1:" + std::to_string(ntohs(addr.sin_port)) + "/games"));
  for (int fd : fillers) ::close(fd);
  ::close(listener);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().kind, HttpFailureKind::not_responding) << r.error().text;
  EXPECT_EQ(r.error().text, "the server is not responding");
  EXPECT_TRUE(r.error().transient);
}

// ---- reply limits and redirects --------------------------------------------------------------

TEST(HttpAgent, BodyReachingTheLimitFails) {
  Served<> s;
  s.server.Get(R"(/bytes/(\d+))", [](const httplib::Request& req, httplib::Response& res) {
    const std::size_t n = std::stoul(req.matches[1]);
    // The provider writes up to one 64 KiB block per call, never past `n`. For `n` = 999 the first
    // call writes min(length, 65536, 999) = 999 bytes, and the body ends.
    res.set_content_provider(n, "application/octet-stream", [n](std::size_t offset, std::size_t length, httplib::DataSink& sink) {
      static const std::string block(64 * 1024, 'b');
      const std::size_t todo = std::min({length, block.size(), n - offset});
      sink.write(block.data(), todo);
      return true;
    });
  });
  // A slow (sanitized) client must not make the server give up on the 256 MiB body.
  s.server.set_write_timeout(300, 0);
  s.start();

  HttpAgentOptions small;
  // 999 bytes pass and 1000 fail, so a body that reaches the limit fails just like one that
  // exceeds it.
  small.max_body_bytes = 1000;
  HttpAgent agent(small);
  auto under = agent.send(get(s.url("http", "/bytes/999")));
  ASSERT_TRUE(under) << under.error().text;
  EXPECT_FALSE(under->body_failure);
  EXPECT_EQ(under->body.size(), 999u);

  auto at = agent.send(get(s.url("http", "/bytes/1000")));
  ASSERT_TRUE(at) << at.error().text;
  ASSERT_TRUE(at->body_failure);
  EXPECT_EQ(at->body_failure->kind, HttpFailureKind::body_too_large);
  EXPECT_EQ(at->body_failure->text, "the response body is larger than request limit: 1000");

  // The real limit: a body of exactly 256 MiB fails.
  HttpAgent real;
  // 268435456 is 256 MiB, the agent's default limit. Here the failure text names that number.
  auto big = real.send(get(s.url("http", "/bytes/268435456")));
  ASSERT_TRUE(big) << big.error().text;
  ASSERT_TRUE(big->body_failure);
  EXPECT_EQ(big->body_failure->text, "the response body is larger than request limit: 268435456");
}

TEST(HttpAgent, ReplyHeadLimit) {
  Served<> s;
  s.server.Get(R"(/head/(\d+))", [](const httplib::Request& req, httplib::Response& res) {
    // A 60000-byte header fits under the 65536-byte head limit; a 70000-byte one does not.
    res.set_header("x-filler", std::string(std::stoul(req.matches[1]), 'h'));
    res.set_content("body", "text/plain");
  });
  s.start();
  HttpAgent agent;
  auto fits = agent.send(get(s.url("http", "/head/60000")));
  ASSERT_TRUE(fits) << fits.error().text;
  EXPECT_EQ(text_of(fits->body), "body");

  auto too_big = agent.send(get(s.url("http", "/head/70000")));
  ASSERT_FALSE(too_big);
  EXPECT_EQ(too_big.error().kind, HttpFailureKind::other);
  EXPECT_EQ(too_big.error().text, "the response head is larger than 65536 bytes");
}

// libcurl holds one header line whole and refuses one of 102400 bytes or more before our own
// count sees it; the refusal names the line, not a shortage of memory.
TEST(HttpAgent, OverlongHeaderLineIsRefusedWithItsBound) {
  struct Case {
    std::size_t line;  // bytes of the header line, "\r\n" included
    std::string text;
  };
  const Case cases[] = {
      {102399, "the response head is larger than 65536 bytes"},
      {102400, "the server's reply was refused: a header line of 102400 bytes or more"},
      {50u << 20, "the server's reply was refused: a header line of 102400 bytes or more"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.line);
    // "X-Big: " is 7 bytes and "\r\n" is 2, so the value gets `line - 9` bytes and the whole line
    // is exactly `line` bytes. For 102400 that is 102391 'a's. At 102399 the agent's own head
    // limit reports instead.
    const std::string reply =
        "HTTP/1.1 200 OK\r\nX-Big: " + std::string(c.line - 9, 'a') + "\r\nContent-Length: 2\r\n\r\nok";
    // Captures `reply` by reference. This works because the server, and so every worker, is
    // destroyed before `reply` at the end of the iteration.
    RawServer server([&reply](int fd, RawServer&) {
      RawServer::read_head(fd);
      RawServer::write_all(fd, reply);
    });
    HttpAgent agent;
    auto r = agent.send(get(server.url()));
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().kind, HttpFailureKind::other);
    EXPECT_EQ(r.error().text, c.text);
    EXPECT_FALSE(r.error().transient);
  }
}

TEST(HttpAgent, FollowsTenRedirectsAndNoMore) {
  Served<> s;
  // "/hop/at/last" redirects to at + 1 until `at` reaches `last`, then returns 404. So "/hop/0/N"
  // takes exactly N redirects.
  s.server.Get(R"(/hop/(\d+)/(\d+))", [](const httplib::Request& req, httplib::Response& res) {
    const int at = std::stoi(req.matches[1]);
    const int last = std::stoi(req.matches[2]);
    if (at < last) {
      res.set_redirect("/hop/" + std::to_string(at + 1) + "/" + std::to_string(last));
      res.set_content("moved", "text/plain");
    } else {
      res.status = 404;  // every status comes back as a reply
      res.set_content("end of the line", "text/plain");
    }
  });
  s.start();
  HttpAgent agent;
  auto ten = agent.send(get(s.url("http", "/hop/0/10")));
  ASSERT_TRUE(ten) << ten.error().text;
  EXPECT_EQ(ten->status, 404);
  EXPECT_EQ(text_of(ten->body), "end of the line");

  // Eleven redirects, one past what the agent follows.
  auto eleven = agent.send(get(s.url("http", "/hop/0/11")));
  ASSERT_FALSE(eleven);
  EXPECT_EQ(eleven.error().kind, HttpFailureKind::too_many_redirects);
  EXPECT_EQ(eleven.error().text, "too many redirects");
}

// ---- TLS -------------------------------------------------------------------------------------

struct TestCert {
  // Both are owned by the struct and freed in its destructor. `pem` is the certificate as PEM
  // text, which is the form `root_certificates` takes.
  EVP_PKEY* key = nullptr;
  X509* cert = nullptr;
  std::string pem;

  // Builds a self-signed v3 certificate (version value 2) on a P-256 key with serial 1. It is
  // valid from one hour ago to one day ahead, so clock skew cannot fail it. Issuer and subject are
  // the same name. CA:TRUE lets the certificate act as its own trust root. `san` sets the only
  // names a client may match.
  explicit TestCert(const char* san) {
    key = EVP_EC_gen("P-256");
    cert = X509_new();
    X509_set_version(cert, 2);
    ASN1_INTEGER_set(X509_get_serialNumber(cert), 1);
    X509_gmtime_adj(X509_getm_notBefore(cert), -3600);
    X509_gmtime_adj(X509_getm_notAfter(cert), 24 * 3600);
    X509_set_pubkey(cert, key);
    X509_NAME* name = X509_get_subject_name(cert);
    X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_ASC, reinterpret_cast<const unsigned char*>("tavra test"), -1, -1, 0);
    X509_set_issuer_name(cert, name);
    X509V3_CTX ctx;
    X509V3_set_ctx_nodb(&ctx);
    // Passing `cert` as both issuer and subject lets the extensions refer to the certificate
    // itself.
    X509V3_set_ctx(&ctx, cert, cert, nullptr, nullptr, 0);
    for (const auto& [nid, value] : {std::pair{NID_subject_alt_name, san}, std::pair{NID_basic_constraints, "critical,CA:TRUE"}}) {
      X509_EXTENSION* ext = X509V3_EXT_conf_nid(nullptr, &ctx, nid, value);
      X509_add_ext(cert, ext, -1);
      X509_EXTENSION_free(ext);
    }
    X509_sign(cert, key, EVP_sha256());
    BIO* bio = BIO_new(BIO_s_mem());
    PEM_write_bio_X509(bio, cert);
    char* data = nullptr;
    // `data` points into the BIO's buffer, so it is copied into `pem` before `BIO_free` releases
    // it.
    const long len = BIO_get_mem_data(bio, &data);
    pem.assign(data, static_cast<std::size_t>(len));
    BIO_free(bio);
  }
  ~TestCert() {
    X509_free(cert);
    EVP_PKEY_free(key);
  }
};

TEST(HttpAgent, TlsChecksTheChainAndTheHostAgainstOurRoots) {
  // The good certificate names the IP literal used in the URLs. The other names only a DNS host,
  // so it can never match 127.0.0.1.
  TestCert good("IP:127.0.0.1");
  TestCert other_host("DNS:build.example.invalid");
  Served<httplib::SSLServer> tls(good.cert, good.key);
  tls.server.Get("/whoami", [](const httplib::Request&, httplib::Response& res) { res.set_content("{}", "application/json"); });
  tls.start();
  Served<httplib::SSLServer> wrong(other_host.cert, other_host.key);
  wrong.server.Get("/whoami", [](const httplib::Request&, httplib::Response& res) { res.set_content("{}", "application/json"); });
  wrong.start();

  // The built-in roots do not know a self-signed certificate.
  HttpAgent builtin;
  auto untrusted = builtin.send(get(tls.url("https", "/whoami")));
  ASSERT_FALSE(untrusted);
  EXPECT_EQ(untrusted.error().kind, HttpFailureKind::other);
  EXPECT_EQ(untrusted.error().curl_code, 60) << untrusted.error().text;
  EXPECT_FALSE(untrusted.error().transient);
  EXPECT_THAT(untrusted.error().text, HasSubstr("certificate"));

  HttpAgentOptions trusting;
  // Both certificates are trusted here. So the failure of `mismatch` can only come from the host
  // check, not from the chain.
  trusting.root_certificates = good.pem + other_host.pem;
  HttpAgent agent(trusting);
  auto ok = agent.send(get(tls.url("https", "/whoami")));
  ASSERT_TRUE(ok) << ok.error().text;
  EXPECT_EQ(text_of(ok->body), "{}");

  auto mismatch = agent.send(get(wrong.url("https", "/whoami")));
  ASSERT_FALSE(mismatch);
  EXPECT_EQ(mismatch.error().kind, HttpFailureKind::other);
  EXPECT_EQ(mismatch.error().curl_code, 60) << mismatch.error().text;
}

// ---- proxies ---------------------------------------------------------------------------------

TEST(HttpAgent, ProxyFromTheEnvironmentAndNoProxyBypass) {
  // Returns a handler that records the request line and answers 200 with `text` as the body. The
  // body shows which server answered.
  auto answer = [](std::string text) {
    return [text](int fd, RawServer& self) {
      const auto head = RawServer::read_head(fd);
      self.record(head.substr(0, head.find("\r\n")));
      RawServer::write_all(fd, "HTTP/1.1 200 OK\r\nContent-Length: " + std::to_string(text.size()) +
                                   "\r\nConnection: close\r\n\r\n" + text);
    };
  };
  RawServer proxy(answer("proxied"));
  RawServer target(answer("direct"));
  const std::string proxy_url = "http://127.0.0.1:" + std::to_string(proxy.port());
  const std::string target_host = "127.0.0.1:" + std::to_string(target.port());

  {
    EnvGuard env;
    env.set("http_proxy", "http://127.0.0.1:1");  // later in the order than HTTPS_PROXY
    env.set("HTTPS_PROXY", proxy_url);
    HttpAgent agent;
    // Through a proxy a plain http request goes out in absolute form, full URL included. The check
    // at the end of this test relies on that.
    auto r = agent.send(get(target.url("/games?x=1")));
    ASSERT_TRUE(r) << r.error().text;
    EXPECT_EQ(text_of(r->body), "proxied");
    // An https URL goes through the same proxy, by a tunnel.
    auto tunnel = agent.send(get("https://" + target_host + "/games"));
    EXPECT_FALSE(tunnel);
  }
  // Read after the block, once the guard has restored the environment. The target saw nothing,
  // which proves both requests went only to the proxy.
  EXPECT_THAT(proxy.heads(), ::testing::ElementsAre("GET " + target.url("/games?x=1") + " HTTP/1.1",
                                                    "CONNECT " + target_host + " HTTP/1.1"));
  EXPECT_TRUE(target.heads().empty());

  {
    EnvGuard env;
    env.set("ALL_PROXY", proxy_url);
    env.set("NO_PROXY", "localhost,127.0.0.1");
    HttpAgent agent;
    auto r = agent.send(get(target.url("/games")));
    ASSERT_TRUE(r) << r.error().text;
    EXPECT_EQ(text_of(r->body), "direct");
  }
  // Still two, so the proxy received nothing from the bypassed request.
  EXPECT_EQ(proxy.heads().size(), 2u);
  EXPECT_THAT(target.heads(), ::testing::ElementsAre("GET /games HTTP/1.1"));
}

}  // namespace
}  // namespace tavra
