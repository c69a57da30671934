#include "commands/fetch.hpp"

#include <cstdint>
#include <filesystem>
#include <string>

#include "app/desktop_prefs.hpp"
#include "app/destination.hpp"
#include "app/local_store.hpp"
#include "commands/connection_words.hpp"
#include "tavra/transfer_plan.hpp"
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

namespace {

// A failure of the download or the checkout says that the fetch failed, and why in words
// where nothing answers; a cancel keeps its own text.
CommandFailure fetch_failure(const std::string& server, const IoError& err) {
  if (err.kind == ErrorKind::cancelled) return command_failure(err);
  return CommandFailure("fetch failed: " + connection_words(server, err));
}

std::uint64_t build_bytes(const Manifest& manifest) {
  std::uint64_t bytes = 0;
  for (const auto& entry : manifest)
    for (const auto& chunk : entry.chunks) bytes += chunk.len;
  return bytes;
}

// Refuses the fetch before anything is downloaded when its writes would not fit: the chunks
// the store lacks go to the store's file system, the build's files to the checkout's. The
// checkout writes every file into a swap folder beside the target before the old one goes,
// so an update needs the build's full size as well.
tl::expected<void, CommandFailure> check_free_space(const Store& store, const Remote& remote, const ContentId& id,
                                                    const LocalTarget& target, const std::string& server,
                                                    const FreeSpaceQuery& space_of) {
  auto plan = plan_fetch(store, remote, id);  // keeps the server's manifest in the store
  if (!plan) return tl::unexpected(fetch_failure(server, plan.error()));
  auto manifest = store.load_manifest(id);
  if (!manifest) return tl::unexpected(fetch_failure(server, manifest.error()));
  auto checkout_space = space_of(std::filesystem::path(target.path));
  auto store_space = space_of(store.root);
  // A file system that cannot say how full it is is no reason to refuse: the writes then
  // fail on their own if it is full.
  if (!checkout_space || !store_space) return {};
  const SpaceNeed checkout{target.path, build_bytes(*manifest), *checkout_space};
  const SpaceNeed stored{store.root.string(), plan->missing_bytes, *store_space};
  if (auto short_of = space_shortfall(checkout, stored)) return tl::unexpected(CommandFailure(std::move(*short_of)));
  return {};
}

}  // namespace

tl::expected<std::string, CommandFailure> fetch_job(const LocalTarget& target, const std::string& server,
                                                    const std::string& token, OpHandle& op, PhaseCell& phase,
                                                    const FreeSpaceQuery& space_of) {
  auto id = id_from_hex(target.build_id);
  if (!id) return tl::unexpected("invalid build ID: " + id.error());
  auto store = open_local_store();
  if (!store) return tl::unexpected(std::move(store.error()));
  const Remote remote(server, token);
  // Held from the download to the checkout: a prune in between would delete the chunks just
  // downloaded, which no stored manifest references until the checkout has read them.
  auto store_lock = store->lock_shared();
  if (!store_lock) return tl::unexpected(command_failure(store_lock.error()));
  if (auto fits = check_free_space(*store, remote, *id, target, server, space_of); !fits)
    return tl::unexpected(std::move(fits.error()));

  if (auto pulled = pull_build(*store, remote, *id, op); !pulled) return tl::unexpected(fetch_failure(server, pulled.error()));
  // The one point between download and install at which a cancel stops the fetch.
  if (op.cancelled()) return tl::unexpected(command_failure(fetch_cancelled()));
  if (auto label = phase.lock()) *label = "install";

  const CheckoutMarker marker{server, target.game, target.platform, target.name, target.build_id};
  auto manifest = checkout_build(*store, *id, std::filesystem::path(target.path), marker, op);
  if (!manifest && manifest.error().kind == ErrorKind::corrupt_data && !op.cancelled()) {
    // The checkout removed the object that failed its check (or the manifest is damaged):
    // fetched once more, the build is checked out again before the fetch gives up.
    if (auto label = phase.lock()) *label = "download";
    if (auto pulled = pull_build(*store, remote, *id, op); !pulled)
      return tl::unexpected(fetch_failure(server, pulled.error()));
    if (op.cancelled()) return tl::unexpected(command_failure(fetch_cancelled()));
    if (auto label = phase.lock()) *label = "install";
    manifest = checkout_build(*store, *id, std::filesystem::path(target.path), marker, op);
  }
  if (!manifest) return tl::unexpected(fetch_failure(server, manifest.error()));

  return "Fetched " + std::to_string(manifest->size()) + " files (" + fmt_bytes(build_bytes(*manifest)) + ") to " +
         target.path;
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
