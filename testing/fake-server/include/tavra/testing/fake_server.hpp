#pragma once
// A real HTTP build server for tests and the local demo: catalogue and content kept in a
// folder on disk, bearer tokens from a fixed list, and faults that tests switch on per path.
// It listens on 127.0.0.1 only.

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <map>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include <tl/expected.hpp>

#include "tavra/base/content_id.hpp"
#include "tavra/manifest.hpp"

namespace tavra::testing {

struct FakeServerConfig {
  // Where builds, streams, history, events, manifests and chunks live. Created when missing;
  // what is already there is served (so a program restarted on the same folder keeps its data).
  std::filesystem::path data_dir;
  // Accepted bearer tokens: {token, user name}. Every endpoint but POST /login/p4 needs one.
  std::vector<std::pair<std::string, std::string>> tokens;
  // The Perforce login that POST /login/p4 accepts, and the token it issues (added to the
  // accepted tokens for p4_user). Empty p4_user: every Perforce login is refused.
  std::string p4_user;
  std::string p4_ticket;
  std::string p4_token = "p4-token";
  std::uint16_t port = 0;  // 0 = ephemeral
  // Most requests the log keeps (the oldest are dropped); 0 = keep no log (the program).
  std::size_t request_log_limit = static_cast<std::size_t>(-1);
};

struct Fault {
  enum class Kind {
    status,             // answer `status` with `body` instead of serving the request
    reset_before_body,  // reset the connection (TCP RST) before any byte of the reply
    reset_mid_body,     // send the head and the first half of the real body, then reset
    delay,              // wait `delay_ms`, then serve normally
    corrupt_body,       // serve the real reply with its middle body byte inverted (an empty body gets one byte)
    truncate_body,      // announce the real length, send the first half of the body, then close
    oversize_body,      // serve the real body followed by `extra_bytes` more bytes
    raw_reply,          // write `body` to the connection as it stands in place of a reply, then close it
    hold,               // keep the request until release_held() or the server stops, then serve normally
  };

  std::string method;      // "" = any method
  std::string path_regex;  // ECMAScript regex matched against the whole raw path (as sent, no query)
  Kind kind = Kind::status;
  int status = 500;
  std::string body;
  int delay_ms = 0;
  std::uint64_t extra_bytes = 1;
  int times = -1;  // how many requests it hits; -1 = every one
  int skip = 0;    // let this many matching requests through first
};

// One request as the server received it (logged before faults, tokens and routes).
struct ReceivedRequest {
  std::string method;
  std::string path;   // the path as sent (percent-encoding kept), no query
  std::string query;  // the raw query text after "?", "" when none
  std::multimap<std::string, std::string> headers;  // names lower-cased
  std::size_t body_size = 0;
  std::string body;  // at most the first 64 KiB
  int remote_port = 0;
};

// What a test can seed directly (also what --seed-demo uses).
struct SeedBuild {
  std::string game;
  std::string platform;
  std::optional<std::string> version;
  std::optional<std::string> rev;
  std::optional<std::string> config;
  std::string uploaded_by = "seed";
  std::int64_t created_at = 0;  // 0 = now
  bool broken = false;
  bool pinned = false;
  std::optional<std::string> note;
};

class FakeServer {
 public:
  // Opens the data folder, binds 127.0.0.1:config.port and starts serving on its own threads.
  // Fails with a text when the folder cannot be used or the port cannot be bound.
  static tl::expected<std::unique_ptr<FakeServer>, std::string> start(FakeServerConfig config);

  ~FakeServer();  // stops listening and joins every thread
  FakeServer(const FakeServer&) = delete;
  FakeServer& operator=(const FakeServer&) = delete;

  std::uint16_t port() const;
  std::string url() const;  // "http://127.0.0.1:PORT"

  // Faults are checked in the order added; the first that matches a request (and still has
  // hits left after its skips) applies. False (and nothing added) for a bad regex.
  bool add_fault(Fault fault);
  void clear_faults();
  // Requests a fault has hit (by position in the order added), since it was added.
  std::size_t fault_hits(std::size_t index) const;
  // Blocks until `hold` faults have stopped at least `count` requests since start (released
  // ones included): a test then knows its client is waiting on the server.
  void wait_for_held(std::size_t count) const;
  // Lets every held request go on, and every later one that a `hold` fault hits. The
  // destructor does this too.
  void release_held();

  std::vector<ReceivedRequest> requests() const;
  // Requests whose path matches the regex (and method, when not empty).
  std::size_t request_count(const std::string& path_regex, const std::string& method = "") const;
  void clear_requests();
  // TCP connections accepted since start: for connection-reuse tests.
  std::size_t connections_accepted() const;

  // Seeding. Chunks and manifests are checked like uploads: put_manifest fails when a chunk
  // is missing. add_build stores the manifest (and records the build) and returns its id.
  tl::expected<ContentId, std::string> put_chunk(std::span<const std::uint8_t> bytes);
  tl::expected<ContentId, std::string> put_manifest(const Manifest& manifest);
  tl::expected<ContentId, std::string> add_build(const Manifest& manifest, const SeedBuild& meta);
  // Points a stream at a known build (appending to its history and the event feed, as a PUT
  // does). `at` = 0 means now.
  tl::expected<void, std::string> set_stream(const std::string& game, const std::string& name,
                                             const std::string& platform, const ContentId& build,
                                             const std::string& who = "seed", std::int64_t at = 0);
  // Sets the description of a stream on every platform, as a PATCH does; fails for an unknown stream.
  tl::expected<void, std::string> set_stream_description(const std::string& game, const std::string& name,
                                                         const std::string& description);
  bool has_chunk(const ContentId& id) const;
  bool has_manifest(const ContentId& id) const;

  struct Impl;

 private:
  explicit FakeServer(std::unique_ptr<Impl> impl);
  std::unique_ptr<Impl> impl_;
};

// Fills the server with a few games, builds on several platforms and streams.
tl::expected<void, std::string> seed_demo(FakeServer& server);

}  // namespace tavra::testing
