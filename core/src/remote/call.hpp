#pragma once
// The request path shared by every operation of Remote (internal to the remote module).

#include <atomic>
#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "tavra/base/io_error.hpp"
#include "tavra/http_agent.hpp"
#include "tavra/remote.hpp"

namespace tavra::remote_detail {

enum class BodyKind { none, json, raw };

// How a failure to send, or to get the reply head, is reported.
enum class SendRule {
  wrap,     // every client failure becomes kind other ("io: ..." for an I/O failure)
  keep_io,  // chunk endpoints: an I/O failure of the connection stays itself
};

struct Call {
  std::string method;
  std::string path;  // appended to base_url, already encoded
  std::vector<Remote::QueryPair> query;
  BodyKind body_kind = BodyKind::none;
  std::span<const std::uint8_t> body;
  SendRule rule = SendRule::wrap;
  // A PUT, POST or PATCH that is harmless when it reaches the server twice (chunks, presence)
  // may use a pooled connection; every other one goes out on a fresh connection.
  bool safe_to_repeat = false;
  std::optional<std::uint64_t> body_limit;    // see HttpRequest::body_limit
  const std::atomic<bool>* cancel = nullptr;  // see HttpRequest::cancel
  std::function<IoStatus(std::span<const std::uint8_t>)> body_sink;  // see HttpRequest::body_sink
};

// A failure of the client carried in an error of its own kind (cancelled, corrupt_data or other).
IoError wrapped(const HttpFailure& failure, std::string text);

// The error for a failure before the reply head, by the call's rule.
IoError send_failure(const HttpFailure& failure, SendRule rule);

// Builds and sends the request, then judges the reply with read_response (with a body sink, a
// 2xx reply gives an empty body).
IoResult<std::vector<std::uint8_t>> perform(const Remote& remote, const Call& call);

}  // namespace tavra::remote_detail
