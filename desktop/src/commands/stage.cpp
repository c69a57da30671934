#include "commands/stage.hpp"

#include <filesystem>

#include "app/local_store.hpp"
#include "tavra/base/content_id.hpp"
#include "tavra/chunker.hpp"
#include "tavra/remote.hpp"
#include "tavra/scan.hpp"

namespace tavra::desktop {

namespace {

// The command's chunk sizes; nothing configures them.
constexpr std::uint32_t kMinChunk = 512 * 1024;
constexpr std::uint32_t kAvgChunk = 2 * 1024 * 1024;
constexpr std::uint32_t kMaxChunk = 8 * 1024 * 1024;

}  // namespace

tl::expected<StageResult, CommandFailure> stage_job(const std::string& directory, const std::string& server,
                                                    const std::string& token, OpHandle& op) {
  auto store = open_local_store();
  if (!store) return tl::unexpected(std::move(store.error()));
  const ChunkerConfig chunker(kMinChunk, kAvgChunk, kMaxChunk);
  auto summary = build_manifest(*store, std::filesystem::path(directory), chunker, op);
  if (!summary) return tl::unexpected(command_failure(summary.error()));

  // From here on a cancel has no effect: the pricing runs to its end.
  const Remote remote(server, token);
  auto plan = plan_publish(*store, remote, summary->id);
  if (!plan) return tl::unexpected(command_failure(plan.error()));
  return StageResult{id_to_hex(summary->id), summary->files, summary->bytes, summary->chunks, *plan,
                     summary->skipped_links, summary->skipped_hidden};
}

asio::awaitable<CommandResult> stage(CommandContext context, std::string directory) {
  Runtime& rt = context.runtime;
  AppState& state = context.state;
  std::shared_ptr<AppHandle>& app = context.app;
  if (directory.find('\0') != std::string::npos) {
    co_return tl::unexpected(std::string("folder contains a NUL character"));
  }
  auto session = copy_session(state);
  if (!session) co_return tl::unexpected(std::move(session.error()));
  if (session->game.empty()) co_return tl::unexpected(std::string("select a game first"));

  std::string folder = std::move(directory);
  auto job = [folder = std::move(folder), server = session->server, token = session->token](
                 std::shared_ptr<OpHandle> op, std::shared_ptr<PhaseCell>) {
    return stage_job(folder, server, token, *op);
  };
  auto result = co_await run_operation(rt, std::move(app), state, std::string("chunk"), std::move(job));
  if (!result) co_return tl::unexpected(std::move(result.error()));
  co_return json::write_compact(*result);
}

}  // namespace tavra::desktop
