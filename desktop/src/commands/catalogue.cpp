/*
 * Serves the catalogue commands: each coroutine copies the session, moves the fields it needs into
 * a named job, awaits that job on the blocking pool and writes the result as compact JSON. The
 * jobs build a Remote from the server and token, call it, and turn any remote error into its
 * display text; preflight also opens the local store. No job touches the live session, so no
 * session lock is held while the network is used.
 */
#include "commands/catalogue.hpp"

#include <cstddef>
#include <optional>
#include <utility>

#include "app/local_store.hpp"
#include "tavra/base/content_id.hpp"
#include "tavra/remote.hpp"

namespace tavra::desktop {

namespace {

// Request sizes for the server calls; of the up to 50 events fetched, at most 25 that pass
// shown_event are kept.
constexpr std::uint32_t kHistoryLimit = 20;
constexpr std::uint32_t kBuildLimit = 250;
constexpr std::uint32_t kEventLimit = 50;
constexpr std::size_t kEventsKept = 25;

Remote remote_for(const std::string& server, const std::string& token) {
  // The token is always passed as present, even when it is empty after sign-out.
  return Remote(server, std::optional<std::string>(token));
}

// Only push and stream events reach the page; events with any other action are dropped in
// refresh_job.
bool shown_event(const EventInfo& event) { return event.action == "push" || event.action == "stream"; }

}  // namespace

tl::expected<std::vector<std::string>, std::string> list_games_job(const std::string& server,
                                                                   const std::string& token) {
  auto games = remote_for(server, token).list_games();
  if (!games) return tl::unexpected(games.error().display());
  return std::move(*games);
}

tl::expected<RefreshResult, std::string> refresh_job(const std::string& server, const std::string& token,
                                                     const std::string& game,
                                                     const std::vector<LocalTarget>& targets) {
  const Remote remote = remote_for(server, token);
  RefreshResult result;
  // Streams, builds and events are required: a failure in any of them fails the whole refresh,
  // while history is gathered best effort below.
  auto streams = remote.list_streams(game);
  if (!streams) return tl::unexpected(streams.error().display());
  result.streams = std::move(*streams);
  for (const StreamInfo& stream : result.streams) {
    // One stream's history missing is no reason to hide the rest of the view.
    auto entries = remote.stream_history(game, stream.name, stream.platform, kHistoryLimit);
    if (!entries) continue;
    for (auto& entry : *entries) result.history.push_back(std::move(entry));
  }
  auto builds = remote.list_builds(BuildQuery{game, std::nullopt, std::nullopt, kBuildLimit});
  if (!builds) return tl::unexpected(builds.error().display());
  result.builds = std::move(*builds);
  auto events = remote.list_events(game, kEventLimit);
  if (!events) return tl::unexpected(events.error().display());
  for (auto& event : *events) {
    // Checked before each push, so at most 25 shown events stay, in server order; with 30 shown
    // among 50 fetched, the last 5 shown ones are dropped.
    if (result.events.size() == kEventsKept) break;
    if (shown_event(event)) result.events.push_back(std::move(event));
  }
  for (const LocalTarget& target : targets) {
    // Only targets recorded for the selected game, by exact name match, are returned.
    if (target.game == game) result.targets.push_back(target);
  }
  return result;
}

tl::expected<TransferPlan, std::string> preflight_job(const std::string& server, const std::string& token,
                                                      const std::string& build_id) {
  // The ID is parsed first, so a malformed hex string fails before the store is opened or the
  // server is contacted; the parse error is appended to the message.
  auto id = id_from_hex(build_id);
  if (!id) return tl::unexpected("invalid build ID: " + id.error());
  auto store = open_local_store();
  if (!store) return tl::unexpected(std::move(store.error()));
  auto plan = plan_fetch(*store, remote_for(server, token), *id);
  if (!plan) return tl::unexpected(plan.error().display());
  return *plan;
}

tl::expected<void, std::string> describe_stream_job(const std::string& server, const std::string& token,
                                                    const std::string& game, const std::string& name,
                                                    const std::string& description) {
  auto sent = remote_for(server, token).set_stream_description(game, name, description);
  if (!sent) return tl::unexpected(sent.error().display());
  return {};
}

asio::awaitable<CommandResult> list_games(CommandContext context) {
  Runtime& rt = context.runtime;
  AppState& state = context.state;
  auto session = copy_session(state);
  if (!session) co_return tl::unexpected(std::move(session.error()));
  auto job = [server = std::move(session->server), token = std::move(session->token)] {
    return list_games_job(server, token);
  };
  auto games = co_await rt.run_blocking(std::move(job));
  if (!games) co_return tl::unexpected(std::move(games.error()));
  co_return json::write_compact(*games);
}

asio::awaitable<CommandResult> refresh(CommandContext context) {
  Runtime& rt = context.runtime;
  AppState& state = context.state;
  auto session = copy_session(state);
  if (!session) co_return tl::unexpected(std::move(session.error()));
  // With no game selected the answer is an empty RefreshResult, and no job or request runs.
  if (session->game.empty()) co_return json::write_compact(RefreshResult{});
  // The whole session copy moves into the job, targets included, since refresh_job filters them
  // itself.
  auto job = [s = std::move(*session)] { return refresh_job(s.server, s.token, s.game, s.targets); };
  auto result = co_await rt.run_blocking(std::move(job));
  if (!result) co_return tl::unexpected(std::move(result.error()));
  co_return json::write_compact(*result);
}

asio::awaitable<CommandResult> preflight(CommandContext context, std::string build_id) {
  Runtime& rt = context.runtime;
  AppState& state = context.state;
  auto session = copy_session(state);
  if (!session) co_return tl::unexpected(std::move(session.error()));
  auto job = [build_id = std::move(build_id), server = std::move(session->server),
              token = std::move(session->token)] { return preflight_job(server, token, build_id); };
  auto plan = co_await rt.run_blocking(std::move(job));
  if (!plan) co_return tl::unexpected(std::move(plan.error()));
  co_return json::write_compact(*plan);
}

asio::awaitable<CommandResult> describe_stream(CommandContext context, std::string name, std::string description) {
  Runtime& rt = context.runtime;
  AppState& state = context.state;
  auto session = copy_session(state);
  if (!session) co_return tl::unexpected(std::move(session.error()));
  // The game comes from the session as it is; an empty selection is not checked here.
  auto job = [server = std::move(session->server), token = std::move(session->token),
              game = std::move(session->game), name = std::move(name), description = std::move(description)] {
    return describe_stream_job(server, token, game, name, description);
  };
  auto sent = co_await rt.run_blocking(std::move(job));
  if (!sent) co_return tl::unexpected(std::move(sent.error()));
  // Success carries no data, so the page gets the JSON literal null.
  co_return std::string("null");
}

}  // namespace tavra::desktop
