#pragma once
// stage: cuts a local folder into the local store as a new build and prices its upload.

#include <cstdint>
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
#include "tavra/op_handle.hpp"
#include "tavra/transfer_plan.hpp"

namespace tavra::desktop {

// The reply of stage. Plain value.
struct StageResult {
  std::string build_id;  // 32 lower-case hex characters
  std::uint64_t files = 0;
  std::uint64_t bytes = 0;   // sum of all chunk references' lengths
  std::uint64_t chunks = 0;  // chunk references; a repeated chunk counts each time
  TransferPlan plan;         // the price of publishing the build
  std::uint64_t skipped_links = 0;   // symbolic links the scan left out
  std::uint64_t skipped_hidden = 0;  // hidden files and folders the scan left out
  friend bool operator==(const StageResult&, const StageResult&) = default;
};

// The background work of a stage: opens the local store, scans `directory` into it with chunks
// of 512 KiB minimum, 2 MiB average and 8 MiB maximum ("chunk" progress through `op`), saves
// the manifest, and prices the upload with one presence request to `server`. Never changes the
// phase label. Blocks on: the disk and the network (run it on the blocking pool). Fails with
// the store's or the scan's text ("operation cancelled", marked as a cancel, on cancel) or the
// client's text. Thread-safe: shares only `op`.
tl::expected<StageResult, CommandFailure> stage_job(const std::string& directory, const std::string& server,
                                                    const std::string& token, OpHandle& op);

// The command: refuses a `directory` holding a NUL byte ("folder contains a NUL character"),
// copies the session, requires a selected game ("select a game first"), and runs stage_job as
// the long operation (phase "chunk"). Answers the StageResult's JSON. Changes neither the
// session nor any file but the store. Fails with "session lock poisoned",
// "select a game first", "operation lock poisoned", "another operation is already running" or
// the job's error. Runs on a worker of the runtime.
asio::awaitable<CommandResult> stage(CommandContext context, std::string directory);

// Prices the upload of a build already in the local store again, as stage did: one presence
// request to `server`. The price changes once a cancelled or failed upload has left some chunks
// there. Parses the id ("invalid build ID: {parser's text}"), opens the local store (its text);
// the client's or the store's text otherwise. Blocks on: the disk and the network.
tl::expected<TransferPlan, std::string> upload_price_job(const std::string& server, const std::string& token,
                                                         const std::string& build_id);

// The command: copies the session and runs upload_price_job on the blocking pool; answers the
// TransferPlan's JSON. Needs no game and does not claim the operation slot. Fails with
// "session lock poisoned" or the job's error. Runs on a worker of the runtime.
asio::awaitable<CommandResult> upload_price(CommandContext context, std::string build_id);

}  // namespace tavra::desktop

// {"buildId","files","bytes","chunks","plan":{TransferPlan},"skippedLinks","skippedHidden"} in
// this order.
template <>
struct tavra::json::Record<tavra::desktop::StageResult> {
  using T = tavra::desktop::StageResult;
  static constexpr std::string_view name = "StageResult";
  static constexpr auto fields = std::make_tuple(field("buildId", &T::build_id), field("files", &T::files),
                                                 field("bytes", &T::bytes), field("chunks", &T::chunks),
                                                 field("plan", &T::plan), field("skippedLinks", &T::skipped_links),
                                                 field("skippedHidden", &T::skipped_hidden));
};
