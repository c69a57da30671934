/*
 * Runs two commands over the local store: stage scans a folder into a new build and prices its
 * upload, and upload_price prices a build already stored. Each coroutine first copies the session,
 * then hands the runtime a job that captures only plain copies of the server, token and input. The
 * disk and network work therefore runs off the worker and outside the session lock. stage goes
 * through run_operation under phase "chunk"; upload_price calls run_blocking directly.
 */
#include "commands/stage.hpp"

#include <filesystem>

#include "app/local_store.hpp"
#include "tavra/base/content_id.hpp"
#include "tavra/chunker.hpp"
#include "tavra/remote.hpp"
#include "tavra/scan.hpp"

namespace tavra::desktop {

tl::expected<StageResult, CommandFailure> stage_job(const std::string& directory, const std::string& server,
                                                    const std::string& token, OpHandle& op) {
  auto store = open_local_store();
  if (!store) return tl::unexpected(std::move(store.error()));
  // The same sizes the chunker's tests and benchmarks measure.
  auto summary = build_manifest(*store, std::filesystem::path(directory), stage_chunker(), op);
  if (!summary) return tl::unexpected(command_failure(summary.error()));

  // From here on a cancel has no effect: the pricing runs to its end.
  const Remote remote(server, token);
  // The manifest is already saved by now, so a pricing failure leaves the new build in the store.
  auto plan = plan_publish(*store, remote, summary->id);
  if (!plan) return tl::unexpected(command_failure(plan.error()));
  // The id is turned into hex text for the page; the counts come unchanged from the scan summary.
  return StageResult{id_to_hex(summary->id), summary->files, summary->bytes, summary->chunks, *plan,
                     summary->skipped_links, summary->skipped_hidden};
}

asio::awaitable<CommandResult> stage(CommandContext context, std::string directory) {
  Runtime& rt = context.runtime;
  AppState& state = context.state;
  std::shared_ptr<AppHandle>& app = context.app;
  // Checked before the session is copied, so such a request fails without touching any state.
  if (directory.find('\0') != std::string::npos) {
    co_return tl::unexpected(std::string("folder contains a NUL character"));
  }
  auto session = copy_session(state);
  if (!session) co_return tl::unexpected(std::move(session.error()));
  // The check runs on the copy, so the game chosen at this moment decides the run.
  if (session->game.empty()) co_return tl::unexpected(std::string("select a game first"));

  std::string folder = std::move(directory);
  // The job owns its folder, server and token copies and needs nothing from this frame once it
  // runs; the PhaseCell is ignored because stage never relabels its phase.
  auto job = [folder = std::move(folder), server = session->server, token = session->token](
                 std::shared_ptr<OpHandle> op, std::shared_ptr<PhaseCell>) {
    return stage_job(folder, server, token, *op);
  };
  auto result = co_await run_operation(rt, std::move(app), state, std::string("chunk"), std::move(job));
  if (!result) co_return tl::unexpected(std::move(result.error()));
  co_return json::write_compact(*result);
}

tl::expected<TransferPlan, std::string> upload_price_job(const std::string& server, const std::string& token,
                                                         const std::string& build_id) {
  // The id is parsed before the store is opened, so a malformed id fails without touching the
  // disk.
  auto id = id_from_hex(build_id);
  if (!id) return tl::unexpected("invalid build ID: " + id.error());
  auto store = open_local_store();
  if (!store) return tl::unexpected(std::move(store.error()));
  const Remote remote(server, token);
  auto plan = plan_publish(*store, remote, *id);
  if (!plan) return tl::unexpected(plan.error().display());
  return *plan;
}

asio::awaitable<CommandResult> upload_price(CommandContext context, std::string build_id) {
  Runtime& rt = context.runtime;
  auto session = copy_session(context.state);
  if (!session) co_return tl::unexpected(std::move(session.error()));
  // Server and token are moved out of the session copy, which is not used again.
  auto job = [build_id = std::move(build_id), server = std::move(session->server),
              token = std::move(session->token)] { return upload_price_job(server, token, build_id); };
  auto plan = co_await rt.run_blocking(std::move(job));
  if (!plan) co_return tl::unexpected(std::move(plan.error()));
  co_return json::write_compact(*plan);
}

}  // namespace tavra::desktop
