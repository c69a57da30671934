#pragma once
// fetch: brings one build of the selected game into a checkout below the build root.

#include <memory>
#include <string>

#include <asio/awaitable.hpp>
#include <tl/expected.hpp>

#include "app/app_handle.hpp"
#include "app/app_state.hpp"
#include "app/command_context.hpp"
#include "app/command_result.hpp"
#include "app/operation.hpp"
#include "app/runtime.hpp"
#include "app/session.hpp"
#include "commands/free_space.hpp"
#include "tavra/json.hpp"
#include "tavra/op_handle.hpp"

namespace tavra::desktop {

// The argument of fetch: which build, for which platform, through which stream. Read as a
// record: an object with the three keys as strings in any order (unknown keys skipped, a
// repeated key refused), or an array of the three strings in order. Plain value; safe to copy
// between threads.
struct FetchRequest {
  std::string build_id;  // "buildId": expected as 32 hex characters; used unchanged
  std::string platform;  // "platform": used unchanged
  std::string stream;    // "stream": the stream name; empty asks for a pinned copy
  friend bool operator==(const FetchRequest&, const FetchRequest&) = default;
};

// The checkout name of a request: the stream unchanged, or "build:{buildId}" for a pinned copy.
std::string checkout_name(const FetchRequest& request);

// The background work of a fetch: parses target.build_id, opens the local store, prices the
// build and refuses it when its writes do not fit the free space that `space_of` reports for
// the checkout's and the store's folders (space_shortfall), pulls the missing chunks from
// `server` ("download"), tests the cancel flag, switches
// the phase to "install" (unless the cell is poisoned) and checks the build out into
// target.path with its marker. When the checkout finds a stored object damaged (which it then
// removes), the build is pulled and checked out once more before the job gives up.
// Answers "Fetched {files} files ({size}) to {path}".
// Blocks on: the disk and the network (run it on the blocking pool). Fails with
// "invalid build ID: {}", the store's text, "not enough free space in {}: ...", "fetch
// cancelled" (marked as a cancel), or "fetch failed: " and the client's or the checkout's
// text (connection_words for a server that does not answer). Thread-safe: shares only `op` and `phase`, which are made for that.
tl::expected<std::string, CommandFailure> fetch_job(const LocalTarget& target, const std::string& server,
                                                    const std::string& token, OpHandle& op, PhaseCell& phase,
                                                    const FreeSpaceQuery& space_of = free_space);

// The command: copies the session, places the checkout (checkout_destination), runs fetch_job
// as the long operation (initial phase "download"), then records the target in the live
// session and saves desktop.json under the session lock. Answers the job's text as a JSON
// string; a failed save answers the save's text instead (the target stays recorded).
// Fails with "session lock poisoned", checkout_destination's text ("choose a build root
// first", a platform or stream that breaks the text rule, a folder name or path too long for
// the file system: refused before the slot is claimed and anything is sent), "operation lock
// poisoned", "another operation is already running", or the job's error. Runs on a worker of
// the runtime.
asio::awaitable<CommandResult> fetch(CommandContext context, FetchRequest request);

}  // namespace tavra::desktop

template <>
struct tavra::json::Record<tavra::desktop::FetchRequest> {
  using T = tavra::desktop::FetchRequest;
  static constexpr std::string_view name = "FetchRequest";
  static constexpr auto fields =
      std::make_tuple(field("buildId", &T::build_id), field("platform", &T::platform), field("stream", &T::stream));
};
