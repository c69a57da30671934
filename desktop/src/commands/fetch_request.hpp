#pragma once
// The argument of the fetch command: which build, for which platform, through which stream.

#include <string>
#include <string_view>

#include <tl/expected.hpp>

#include "tavra/json.hpp"

namespace tavra::desktop {

// Plain value; safe to copy between threads.
struct FetchRequest {
  std::string build_id;  // "buildId": expected as 32 hex characters; used unchanged
  std::string platform;  // "platform": used unchanged
  std::string stream;    // "stream": the stream name; empty asks for a pinned copy
  friend bool operator==(const FetchRequest&, const FetchRequest&) = default;
};

// Reads the JSON text of a FetchRequest: an object with the three keys as strings in any order
// (unknown keys skipped, a repeated key refused), or an array of the three strings in order.
// Fails with the JSON reader's text ("missing field `stream` at line 1 column 30").
tl::expected<FetchRequest, std::string> read_fetch_request(std::string_view json_text);

}  // namespace tavra::desktop

template <>
struct tavra::json::Record<tavra::desktop::FetchRequest> {
  using T = tavra::desktop::FetchRequest;
  static constexpr std::string_view name = "FetchRequest";
  static constexpr auto fields =
      std::make_tuple(field("buildId", &T::build_id), field("platform", &T::platform), field("stream", &T::stream));
};
