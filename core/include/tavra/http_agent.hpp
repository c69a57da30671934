#pragma once
// The HTTP client of the build server: one agent, one shared connection pool, usable from
// many threads at once. It sends a request once and reads its reply whole; judging the
// status is the caller's business (every status comes back as a reply).

#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include <tl/expected.hpp>

#include "tavra/base/io_error.hpp"

namespace tavra {

// A plain value: safe to read from several threads at once, not to change while shared.
struct HttpAgentOptions {
  // How long an idle connection stays in the pool for reuse.
  std::chrono::milliseconds idle_timeout = std::chrono::seconds(30);
  // One request from its start (name lookup and connect included) to the end of its reply body.
  std::chrono::milliseconds call_timeout = std::chrono::seconds(600);
  // Sending a request body, counted from the moment its head has gone out.
  std::chrono::milliseconds send_body_timeout = std::chrono::seconds(300);
  // Setting up the connection (name lookup, TCP and TLS), then the longest time during which
  // no byte moves either way (while connecting, sending, waiting for the reply head or reading
  // the body): past either the server is not responding. Shorter only in tests.
  std::chrono::milliseconds connect_timeout = std::chrono::seconds(30);
  std::chrono::milliseconds stall_timeout = std::chrono::seconds(30);
  // Idle connections kept in all (libcurl's cache size). The per-host bound of 8 follows from
  // the callers: no more than 8 requests to one host are ever in flight at once.
  long max_idle_total = 10;
  long max_redirects = 10;
  // A reply head past this many bytes fails with "the response head is larger than {} bytes".
  // libcurl refuses a single header line of 102400 bytes or more (line end included) before it
  // is counted here: "the server's reply was refused: a header line of 102400 bytes or more".
  std::size_t max_head_bytes = 64 * 1024;
  // A reply body of this many bytes or more fails.
  std::size_t max_body_bytes = 268435456;
  // PEM text of the trusted root authorities; empty means the built-in set.
  std::string root_certificates;
};

// A plain value: safe to read from several threads at once, not to change while shared.
struct HttpHeader {
  std::string name;
  std::string value;
};

// A plain value; `send` only reads it, so one request may be sent from several threads.
struct HttpRequest {
  std::string method;  // "GET", "PUT", "POST", "PATCH"
  std::string url;     // complete, query included
  std::vector<HttpHeader> headers;
  // Sent with its length (never in pieces of unknown length); none for requests without a body.
  std::optional<std::span<const std::uint8_t>> body;
  // Send on a new connection, never on a pooled one. libcurl sends a request again by itself
  // when the reused connection it picked turns out dead; a request that must reach the server
  // at most once sets this (libcurl never resends on a fresh connection).
  bool fresh_connection = false;
  // A reply with a 2xx status whose body grows past this many bytes fails at once with
  // body_longer_than_limit, without reading further. None: only the agent's max_body_bytes.
  std::optional<std::uint64_t> body_limit;
  // Once this flag is set the request is abandoned, also while it waits on the server, and fails
  // with `cancelled` (checked on libcurl's progress ticks: within about a second). May be null.
  const std::atomic<bool>* cancel = nullptr;
  // When set, the body of a 2xx final reply is handed to it piece by piece as it arrives (after
  // the limits above have passed each piece) and the reply's `body` stays empty; the bodies of
  // other statuses are kept as usual. Returning an error ends the request at once with
  // body_refused, which carries that error. Called on the sending thread only.
  std::function<IoStatus(std::span<const std::uint8_t>)> body_sink;
};

enum class HttpFailureKind {
  io,                  // input/output failure of the connection; `io` holds it
  call_timeout,        // "timeout: per call"
  send_body_timeout,   // "timeout: send body"
  not_responding,      // "the server is not responding": connect_timeout or stall_timeout ran out
  too_many_redirects,  // "too many redirects"
  body_too_large,      // "the response body is larger than request limit: {}"
  bad_header_value,    // "failed to parse header value", nothing was sent
  body_longer_than_limit,  // "the response body is longer than {} bytes" (the request's body_limit)
  cancelled,           // "request cancelled": the request's cancel flag was set
  body_refused,        // "the response body was refused by its receiver": the body sink failed; `io` holds its error
  other,               // every other failure of the client (URL, name lookup, TLS, malformed reply data)
};

// A plain value: safe to read from several threads at once, not to change while shared.
struct HttpFailure {
  HttpFailureKind kind = HttpFailureKind::other;
  // The client's description; for io: "io: " and the operating system's description.
  std::string text;
  // libcurl's result code (for a send-body timeout: CURLE_OPERATION_TIMEDOUT); none when the
  // request was refused before libcurl saw it.
  std::optional<int> curl_code;
  // Whether trying again may succeed: one of the time limits, or a failure to connect.
  bool transient = false;
  // io: the failure with its own kind and the operating system's description as text;
  // body_refused: the body sink's error, unchanged.
  std::optional<IoError> io;
};

// A plain value: safe to read from several threads at once, not to change while shared.
struct HttpReply {
  long status = 0;
  std::vector<std::uint8_t> body;
  // The head arrived but reading the body failed; `body` is then incomplete.
  std::optional<HttpFailure> body_failure;
};

// The built-in root authorities (PEM), embedded at build time.
std::span<const char> builtin_root_certificates();

// Safe to use from many threads at once; `send` may run concurrently on one agent.
class HttpAgent {
 public:
  // Reads the proxy variables now (ALL_PROXY, HTTPS_PROXY, HTTP_PROXY, NO_PROXY and their
  // lower-case forms; the first usable one wins). Cannot fail.
  explicit HttpAgent(HttpAgentOptions options = {});
  ~HttpAgent();
  HttpAgent(const HttpAgent&) = delete;
  HttpAgent& operator=(const HttpAgent&) = delete;

  // Sends the request once and reads the reply whole; blocks until then. A failure before the
  // reply head is the error; a failure while reading the body comes back in the reply's
  // body_failure. Header values holding a control character other than tab fail before anything
  // is sent. Credentials in the URL (user:password@) are never sent: the caller's own
  // authorization header is the only one. The path goes out exactly as given ("." and ".."
  // segments included).
  tl::expected<HttpReply, HttpFailure> send(const HttpRequest& request) const;

  const HttpAgentOptions& options() const;

 private:
  struct Impl;  // defined in the agent's source only
  std::unique_ptr<Impl> impl_;
};

}  // namespace tavra
