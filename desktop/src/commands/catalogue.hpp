#pragma once
// The catalogue commands: the game list, everything the main view shows for the selected
// game, the price of fetching one build, and a stream's description.
//
// None of them claims or tests the operation slot: they run during a fetch, stage or publish,
// any number at a time. Each copies the session, releases the lock at once, runs its requests
// one after another as one job on the blocking pool and answers compact JSON or an error text.

#include <string>
#include <tuple>
#include <vector>

#include <asio/awaitable.hpp>
#include <tl/expected.hpp>

#include "app/app_state.hpp"
#include "app/command_context.hpp"
#include "app/command_result.hpp"
#include "app/runtime.hpp"
#include "app/session.hpp"
#include "tavra/json.hpp"
#include "tavra/records.hpp"
#include "tavra/transfer_plan.hpp"

namespace tavra::desktop {

// The reply of `refresh`. Plain value.
struct RefreshResult {
  std::vector<StreamInfo> streams;          // the game's streams, as the server lists them
  std::vector<StreamHistoryInfo> history;   // each stream's last 20 entries, in stream order
  std::vector<BuildInfo> builds;            // the game's builds, limit 250
  std::vector<LocalTarget> targets;         // the saved checkouts of the game, in saved order
  std::vector<EventInfo> events;            // "push" and "stream" events of the last 50, at most 25
};

// The jobs, each run once on the blocking pool. Each makes its own Remote from the server URL
// and the token (given even when empty) and sends its requests in order on the calling thread.
// Blocks on: the network (and the disk for preflight). Errors are the library's display texts.
// Thread-safe (they share nothing).

// GET /games; the names as they come.
tl::expected<std::vector<std::string>, std::string> list_games_job(const std::string& server,
                                                                   const std::string& token);

// The streams, each stream's history (a failed history request only drops that stream's
// entries), the builds and the events of `game`: 3 + (number of streams) requests. A failed
// streams, builds or events request fails the whole job. `targets` are filtered to `game`
// byte for byte; events to the actions "push" and "stream" exactly, the first 25.
tl::expected<RefreshResult, std::string> refresh_job(const std::string& server, const std::string& token,
                                                     const std::string& game, const std::vector<LocalTarget>& targets);

// Parses the id ("invalid build ID: {parser's text}"), opens the local store (its text) and
// prices the fetch with plan_fetch, which may leave the manifest in the store.
tl::expected<TransferPlan, std::string> preflight_job(const std::string& server, const std::string& token,
                                                      const std::string& build_id);

// PATCH /streams/{name} with {game, description}, none of them trimmed or tested.
tl::expected<void, std::string> describe_stream_job(const std::string& server, const std::string& token,
                                                    const std::string& game, const std::string& name,
                                                    const std::string& description);

// The commands, run by the runtime's workers. Each blocks its worker only on the session
// lock, for the copy; the job is awaited without holding the worker. Each fails with
// "session lock poisoned", its job's error, or the runtime's text for a job that threw.

// A JSON array of the game names in the server's order.
asio::awaitable<CommandResult> list_games(CommandContext context);
// RefreshResult as compact JSON. With no game selected: five empty lists, no request sent.
asio::awaitable<CommandResult> refresh(CommandContext context);
// TransferPlan as compact JSON; needs no game.
asio::awaitable<CommandResult> preflight(CommandContext context, std::string build_id);
// JSON null.
asio::awaitable<CommandResult> describe_stream(CommandContext context, std::string name, std::string description);

}  // namespace tavra::desktop

template <>
struct tavra::json::Record<tavra::desktop::RefreshResult> {
  using T = tavra::desktop::RefreshResult;
  static constexpr std::string_view name = "RefreshResult";
  static constexpr auto fields =
      std::make_tuple(field("streams", &T::streams), field("history", &T::history), field("builds", &T::builds),
                      field("targets", &T::targets), field("events", &T::events));
};
