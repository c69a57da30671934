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
#include "app/command_result.hpp"
#include "app/operation.hpp"
#include "app/runtime.hpp"
#include "commands/publish_request.hpp"
#include "tavra/op_handle.hpp"

namespace tavra::desktop {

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
// {size}[, advanced {stream}]". Never changes the phase label.
// Blocks on: the disk and the network (run it on the blocking pool). Fails with
// "invalid build ID: {}", "staged build {first 10 of buildId} is gone from the local cache —
// stage the folder again" when its manifest is not in the store (checked before the server
// is asked anything), the store's text, the client's text ("operation cancelled" on
// cancel), "build uploaded, but flagging it failed: {}" or "build uploaded, but advancing {}
// failed: {}". Thread-safe: shares only `op`.
tl::expected<std::string, std::string> publish_job(const PublishJobInput& input, OpHandle& op);

// The command: copies the session, requires a selected game and a platform that is not blank
// once trimmed ("game and platform are required"), and runs publish_job as the long operation
// (phase "upload"). Answers the job's text as a JSON string; changes neither the session nor
// any file. Fails with "session lock poisoned", "game and platform are required",
// "operation lock poisoned", "another operation is already running" or the job's error.
// Runs on a worker of `rt`.
asio::awaitable<CommandResult> publish(Runtime& rt, AppState& state, std::shared_ptr<AppHandle> app,
                                       PublishRequest request);

}  // namespace tavra::desktop
