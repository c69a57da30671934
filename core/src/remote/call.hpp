#pragma once
// The request path shared by every operation of Remote (internal to the remote module).

#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "tavra/http_agent.hpp"
#include "tavra/io_error.hpp"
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
};

// The error for a failure before the reply head, by the call's rule.
IoError send_failure(const HttpFailure& failure, SendRule rule);

// Builds and sends the request, then judges the reply with read_response.
IoResult<std::vector<std::uint8_t>> perform(const Remote& remote, const Call& call);

// Trims leading and trailing characters with the Unicode White_Space property.
std::string_view trim_white_space(std::string_view text);

}  // namespace tavra::remote_detail
