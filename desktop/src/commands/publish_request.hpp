#pragma once
// The argument of the publish command: the staged build and what to publish it as.

#include <optional>
#include <string>
#include <string_view>

#include <tl/expected.hpp>

#include "tavra/json.hpp"

namespace tavra::desktop {

// Plain value; safe to copy between threads. The optional texts arrive untrimmed; the publish
// job trims them and treats a blank one as absent.
struct PublishRequest {
  std::string build_id;                // "buildId": used unchanged, parsed as a ContentId
  std::string platform;                // "platform": trimmed by the command, must not be blank
  std::optional<std::string> version;  // "version"
  std::optional<std::string> rev;      // "rev": source revision
  std::optional<std::string> config;   // "config": build configuration
  std::optional<std::string> stream;   // "stream": the stream to move to the new build
  std::optional<std::string> note;     // "note": release notes
  bool pinned = false;                 // "pinned": mark the new build pinned
  friend bool operator==(const PublishRequest&, const PublishRequest&) = default;
};

// Reads the JSON text of a PublishRequest: an object (keys in any order, unknown keys skipped, a
// repeated key refused; "buildId", "platform" and the boolean "pinned" required; the five
// optional keys a string, null or missing), or an array of exactly the eight values in field
// order. Fails with the JSON reader's text.
tl::expected<PublishRequest, std::string> read_publish_request(std::string_view json_text);

}  // namespace tavra::desktop

template <>
struct tavra::json::Record<tavra::desktop::PublishRequest> {
  using T = tavra::desktop::PublishRequest;
  static constexpr std::string_view name = "PublishRequest";
  static constexpr auto fields = std::make_tuple(
      field("buildId", &T::build_id), field("platform", &T::platform), field("version", &T::version),
      field("rev", &T::rev), field("config", &T::config), field("stream", &T::stream), field("note", &T::note),
      field("pinned", &T::pinned));
};
