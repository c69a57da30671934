#pragma once
// The HTTP client of the build server: one agent, one shared connection pool, usable from
// many threads at once. It sends a request once and reads its reply whole; judging the
// status is the caller's business (every status comes back as a reply).

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include <tl/expected.hpp>

#include "tavra/io_error.hpp"

namespace tavra {

struct HttpAgentOptions {
  // How long an idle connection stays in the pool for reuse.
  std::chrono::milliseconds idle_timeout = std::chrono::seconds(30);
  // One request from its start (name lookup and connect included) to the end of its reply body.
  std::chrono::milliseconds call_timeout = std::chrono::seconds(600);
  // Sending a request body, counted from the moment its head has gone out.
  std::chrono::milliseconds send_body_timeout = std::chrono::seconds(300);
  // Idle connections kept in all (libcurl's cache size). The per-host bound of 8 follows from
  // the callers: no more than 8 requests to one host are ever in flight at once.
  long max_idle_total = 10;
  long max_redirects = 10;
  std::size_t max_head_bytes = 64 * 1024;
  // A reply body of this many bytes or more fails.
  std::size_t max_body_bytes = 268435456;
  // PEM text of the trusted root authorities; empty means the built-in set.
  std::string root_certificates;
};

struct HttpHeader {
  std::string name;
  std::string value;
};

struct HttpRequest {
  std::string method;  // "GET", "PUT", "POST", "PATCH"
  std::string url;     // complete, query included
  std::vector<HttpHeader> headers;
  // Sent with its length (never in pieces of unknown length); none for requests without a body.
  std::optional<std::span<const std::uint8_t>> body;
};

enum class HttpFailureKind {
  io,                  // input/output failure of the connection; `io` holds it
  call_timeout,        // "timeout: per call"
  send_body_timeout,   // "timeout: send body"
  too_many_redirects,  // "too many redirects"
  body_too_large,      // "the response body is larger than request limit: {}"
  bad_header_value,    // "failed to parse header value", nothing was sent
  other,               // every other failure of the client (URL, name lookup, TLS, reply syntax)
};

struct HttpFailure {
  HttpFailureKind kind = HttpFailureKind::other;
  // The client's description; for io: "io: " and the operating system's description.
  std::string text;
  // libcurl's result code (for a send-body timeout: CURLE_OPERATION_TIMEDOUT); none when the
  // request was refused before libcurl saw it.
  std::optional<int> curl_code;
  // io only: the failure with its own kind and the operating system's description as text.
  std::optional<IoError> io;
};

struct HttpReply {
  long status = 0;
  std::vector<std::uint8_t> body;
  // The head arrived but reading the body failed; `body` is then incomplete.
  std::optional<HttpFailure> body_failure;
};

// The built-in root authorities (PEM), embedded at build time.
std::span<const char> builtin_root_certificates();

class HttpAgent {
 public:
  // Reads the proxy variables now (see proxy_env.hpp). Cannot fail.
  explicit HttpAgent(HttpAgentOptions options = {});
  ~HttpAgent();
  HttpAgent(const HttpAgent&) = delete;
  HttpAgent& operator=(const HttpAgent&) = delete;

  // Sends the request once and reads the reply whole. A failure before the reply head is the
  // error; a failure while reading the body comes back in the reply's body_failure.
  // Header values holding a control character other than tab fail before anything is sent.
  tl::expected<HttpReply, HttpFailure> send(const HttpRequest& request) const;

  const HttpAgentOptions& options() const;

  struct Impl;

 private:
  std::unique_ptr<Impl> impl_;
};

}  // namespace tavra
