/*
 * Backs the storage commands: storage measures the local store and each recorded checkout, and
 * clear_cache prunes the store empty. Both coroutines first gather what they need, either a copy
 * of the session's targets or a check that no operation runs. They then await a blocking job, so
 * the disk work runs on the blocking pool without holding the session lock.
 */
#include "commands/storage.hpp"

#include <utility>

#include "app/local_store.hpp"
#include "commands/directory_size.hpp"
#include "tavra/base/file_system.hpp"
#include "tavra/base/utf8.hpp"

namespace tavra::desktop {

tl::expected<StorageInfo, std::string> storage_job(const std::vector<LocalTarget>& targets) {
  auto store = open_local_store();
  if (!store) return tl::unexpected(std::move(store.error()));
  StorageInfo info;
  info.cache_path = utf8_lossy(store->root.native());
  for (const LocalTarget& target : targets) {
    // An entry starts as missing with 0 bytes; only a path that is a folder is measured.
    CheckoutInfo entry{target.game, target.platform, target.name, target.path, target.build_id, 0, false};
    if (auto info = file_info(target.path); info && info->kind == EntryKind::folder) {
      auto bytes = directory_size(target.path);
      // One checkout that cannot be measured fails the whole report; it is not skipped.
      if (!bytes) return tl::unexpected("scanning " + target.path + ": " + bytes.error().display());
      entry.bytes = *bytes;
      entry.exists = true;
    }
    // Missing checkouts add 0, so the total covers only measured folders.
    info.checkout_bytes += entry.bytes;
    info.checkouts.push_back(std::move(entry));
  }
  auto totals = stats(*store);
  if (!totals) return tl::unexpected(totals.error().display());
  info.cache = *totals;
  return info;
}

tl::expected<PruneReport, std::string> clear_cache_job() {
  auto store = open_local_store();
  if (!store) return tl::unexpected(std::move(store.error()));
  auto report = prune(*store, 0, false);
  if (!report) return tl::unexpected(report.error().display());
  return *report;
}


asio::awaitable<CommandResult> storage(CommandContext context) {
  Runtime& rt = context.runtime;
  AppState& state = context.state;
  std::vector<LocalTarget> targets;
  {
    // The lock lives only in this block, so it is released before the measuring job is awaited.
    auto live = state.session.lock();
    if (!live) co_return tl::unexpected(std::string(session_lock_poisoned));
    targets = live->targets;
  }
  auto job = [targets = std::move(targets)] { return storage_job(targets); };
  auto info = co_await rt.run_blocking(std::move(job));
  if (!info) co_return tl::unexpected(std::move(info.error()));
  co_return json::write_compact(*info);
}

asio::awaitable<CommandResult> clear_cache(CommandContext context) {
  Runtime& rt = context.runtime;
  AppState& state = context.state;
  // The slot is only tested, never claimed, so clear_cache refuses while a fetch runs but does not
  // block other commands.
  auto running = operation_running(state);
  if (!running) co_return tl::unexpected(std::move(running.error()));
  if (*running) co_return tl::unexpected(std::string(busy_clearing_cache));
  auto job = [] { return clear_cache_job(); };
  auto report = co_await rt.run_blocking(std::move(job));
  if (!report) co_return tl::unexpected(std::move(report.error()));
  co_return json::write_compact(*report);
}

}  // namespace tavra::desktop
