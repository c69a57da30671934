#include "commands/fetch.hpp"

#include <cstdint>
#include <filesystem>
#include <string>

#include "app/desktop_prefs.hpp"
#include "app/destination.hpp"
#include "app/local_store.hpp"
#include "tavra/base/content_id.hpp"
#include "tavra/base/size_text.hpp"
#include "tavra/checkout.hpp"
#include "tavra/checkout_marker.hpp"
#include "tavra/remote.hpp"
#include "tavra/transfer.hpp"

namespace tavra::desktop {

std::string checkout_name(const FetchRequest& request) {
  if (!request.stream.empty()) return request.stream;
  return std::string(kPinnedPrefix) + request.build_id;
}

tl::expected<std::string, CommandFailure> fetch_job(const LocalTarget& target, const std::string& server,
                                                    const std::string& token, OpHandle& op, PhaseCell& phase) {
  auto id = id_from_hex(target.build_id);
  if (!id) return tl::unexpected("invalid build ID: " + id.error());
  auto store = open_local_store();
  if (!store) return tl::unexpected(std::move(store.error()));
  const Remote remote(server, token);
  // Held from the download to the checkout: a prune in between would delete the chunks just
  // downloaded, which no stored manifest references until the checkout has read them.
  auto store_lock = store->lock_shared();
  if (!store_lock) return tl::unexpected(command_failure(store_lock.error()));

  if (auto pulled = pull_build(*store, remote, *id, op); !pulled) return tl::unexpected(command_failure(pulled.error()));
  // The one point between download and install at which a cancel stops the fetch.
  if (op.cancelled()) return tl::unexpected(command_failure(fetch_cancelled()));
  if (auto label = phase.lock()) *label = "install";

  const CheckoutMarker marker{server, target.game, target.platform, target.name, target.build_id};
  auto manifest = checkout_build(*store, *id, std::filesystem::path(target.path), marker, op);
  if (!manifest && manifest.error().kind == ErrorKind::corrupt_data && !op.cancelled()) {
    // The checkout removed the object that failed its check (or the manifest is damaged):
    // fetched once more, the build is checked out again before the fetch gives up.
    if (auto label = phase.lock()) *label = "download";
    if (auto pulled = pull_build(*store, remote, *id, op); !pulled) return tl::unexpected(command_failure(pulled.error()));
    if (op.cancelled()) return tl::unexpected(command_failure(fetch_cancelled()));
    if (auto label = phase.lock()) *label = "install";
    manifest = checkout_build(*store, *id, std::filesystem::path(target.path), marker, op);
  }
  if (!manifest) return tl::unexpected(command_failure(manifest.error()));

  std::uint64_t bytes = 0;
  for (const auto& entry : *manifest)
    for (const auto& chunk : entry.chunks) bytes += chunk.len;
  return "Fetched " + std::to_string(manifest->size()) + " files (" + fmt_bytes(bytes) + ") to " + target.path;
}

asio::awaitable<CommandResult> fetch(CommandContext context, FetchRequest request) {
  Runtime& rt = context.runtime;
  AppState& state = context.state;
  std::shared_ptr<AppHandle>& app = context.app;
  auto session = copy_session(state);
  if (!session) co_return tl::unexpected(std::move(session.error()));

  std::string name = checkout_name(request);
  auto destination = checkout_destination(session->build_root, session->game, request.platform, name);
  if (!destination) co_return tl::unexpected(std::move(destination.error()));
  LocalTarget target{session->game, request.platform, std::move(name), std::move(*destination), request.build_id};

  auto job = [target = target, server = session->server, token = session->token](std::shared_ptr<OpHandle> op,
                                                                         std::shared_ptr<PhaseCell> phase) {
    return fetch_job(target, server, token, *op, *phase);
  };
  auto reply = co_await run_operation(rt, std::move(app), state, std::string("download"), std::move(job));
  if (!reply) co_return tl::unexpected(std::move(reply.error()));

  // The target goes into the session as it is now, which may differ from the copy.
  auto saved = write_back_session(state, [&](Session& live) { upsert_target(live.targets, std::move(target)); });
  if (!saved) co_return tl::unexpected(std::move(saved.error()));
  co_return json::write_compact(*reply);
}

}  // namespace tavra::desktop
