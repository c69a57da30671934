#pragma once
// publish: uploads a staged build to the server for the selected game, then can flag it and
// move a stream to it.

#include <memory>
#include <optional>
#include <string>

#include <asio/awaitable.hpp>
#include <tl/expected.hpp>

#include "app/app_handle.hpp"
#include "app/app_state.hpp"
#include "app/command_context.hpp"
#include "app/command_result.hpp"
#include "app/operation.hpp"
#include "app/runtime.hpp"
#include "tavra/json.hpp"
#include "tavra/op_handle.hpp"

namespace tavra::desktop {

// The argument of publish: the staged build and what to publish it as. Read as a record: an
// object (keys in any order, unknown keys skipped, a repeated key refused; "buildId",
// "platform" and the boolean "pinned" required; the five optional keys a string, null or
// missing), or an array of exactly the eight values in field order. Plain value; safe to copy
// between threads. The optional texts arrive untrimmed; the publish job trims them and treats
// a blank one as absent.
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

// What publish_job needs from the request and the session. The five optional texts arrive as
// the page sent them; the job trims them and treats a blank one as absent. Plain value.
struct PublishJobInput {
  std::string build_id;  // unchanged from the request
  std::string server;
  std::string token;
  std::string game;      // the session's game as stored
  std::string platform;  // already trimmed, not empty
  std::optional<std::string> version;
  std::optional<std::string> rev;
  std::optional<std::string> config;
  std::optional<std::string> stream;
  std::optional<std::string> note;
  bool pinned = false;
};

// The background work of a publish, in this order on the server: the chunks it lacks (8
// threads, "upload" progress and cancel through `op`), the manifest with its metadata, the
// flags (only when pinned or given a note), the stream (only when named). A later step runs
// only when every earlier one succeeded. Answers "Published {first 10 of buildId} — uploaded
// {size}[, advanced {stream}]". Sending the manifest is the point of no return: a cancel that
// came before it fails the job with "operation cancelled", marked as a cancel (nothing
// published, no stream moved),
// a later one is refused; `phase`, when given, turns from "upload" to "publish" there, so the
// page can say that Cancel no longer applies.
// Blocks on: the disk and the network (run it on the blocking pool). Fails with
// "invalid build ID: {}", "staged build {first 10 of buildId} is gone from the local cache —
// stage the folder again" when its manifest is not in the store (checked before the server
// is asked anything), the store's text, "publish failed: " and the client's text
// (connection_words for a server that does not answer; "operation cancelled", marked as a
// cancel, on cancel), "build uploaded, but flagging it failed: {}" or "build uploaded, but advancing {}
// failed: {}". Thread-safe: shares only `op` and `phase`.
tl::expected<std::string, CommandFailure> publish_job(const PublishJobInput& input, OpHandle& op,
                                                      PhaseCell* phase = nullptr);

// The command: copies the session, requires a selected game and a platform that is not blank
// once trimmed ("game and platform are required"), refuses fields that a fetch of the build
// could not place or that are too long to send (checkout_names_error on the game, the trimmed
// platform and stream: "platform is longer than 1024 bytes", "stream folder name is longer
// than 241 bytes"...; the text rule on the trimmed version, revision, configuration and note:
// "version contains a NUL character", "source revision is longer than 1024 bytes",
// "configuration ...", "release note is longer than 65536 bytes"), all before the slot is
// claimed, and runs publish_job as the long operation (phase "upload", then "publish" once the
// manifest goes out). Answers the job's text as a JSON string; changes neither the session nor
// any file. Fails with "session lock poisoned", "game and platform are required", those
// refusals, "operation lock poisoned", "another operation is already running" or the job's
// error.
// Runs on a worker of the runtime.
asio::awaitable<CommandResult> publish(CommandContext context, PublishRequest request);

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
