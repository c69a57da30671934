// delete_checkout: every guard before anything on disk is touched, then the removal.

#include <filesystem>
#include <optional>
#include <string_view>
#include <utility>

#include "app/desktop_prefs.hpp"
#include "app/destination.hpp"
#include "commands/directory_size.hpp"
#include "commands/same_path.hpp"
#include "commands/storage.hpp"
#include "tavra/base/dir_handle.hpp"
#include "tavra/base/file_read.hpp"
#include "tavra/base/file_system.hpp"
#include "tavra/checkout.hpp"
#include "tavra/checkout_marker.hpp"

namespace tavra::desktop {

namespace {

namespace fs = std::filesystem;

CommandResult refuse(std::string_view text) { return tl::unexpected(std::string(text)); }

// Whether the checkout's own name is a link that leads somewhere: its folder lies elsewhere,
// and a fetch never makes one.
bool is_link_to_existing(const fs::path& folder) {
  auto own = file_info(path_text(folder), false);
  return own && own->kind == EntryKind::link && metadata_readable(folder);
}

// The guard that needs the disk: the folder's marker names this very checkout. The refusal
// text, or none when the folder may go.
std::optional<std::string_view> marker_refusal(const fs::path& folder, const LocalTarget& target) {
  auto bytes = read_whole_file(folder / kCheckoutMarkerFile);
  if (!bytes) return "refusing to delete a checkout without its tavra marker";
  const std::string_view text(reinterpret_cast<const char*>(bytes->data()), bytes->size());
  auto marker = read_checkout_marker_json(text);
  if (!marker) return "refusing to delete a checkout with an invalid tavra marker";
  // The server is left out: the same checkout may have been fetched through another address.
  if (marker->game != target.game || marker->platform != target.platform || marker->name != target.name ||
      marker->build_id != target.build_id) {
    return "refusing to delete a checkout whose marker does not match";
  }
  return std::nullopt;
}

// Removes the checkout under its swap folder's name, so that a kill midway leaves a leftover
// swap folder, never a folder without its marker at the checkout's place.
IoStatus remove_checkout_folder(const fs::path& folder) {
  const auto swap_folder = swap_folder_for(folder);
  if (!swap_folder) return remove_tree(folder, TreeTop::folder);
  if (auto ok = rename_no_replace(path_text(folder), path_text(*swap_folder)); !ok) return ok;
  return remove_tree(*swap_folder, TreeTop::folder);
}

CommandResult delete_checkout_now(AppState& state, const std::string& path) {
  auto running = operation_running(state);
  if (!running) return tl::unexpected(std::move(running.error()));
  if (*running) return refuse(busy_deleting_checkout);

  // Held to the end: nobody sees the session between the lookup and the save.
  auto live = state.session.lock();
  if (!live) return refuse(session_lock_poisoned);
  const LocalTarget* found = nullptr;
  for (const LocalTarget& t : live->targets) {
    if (t.path == path) {
      found = &t;
      break;
    }
  }
  if (found == nullptr) return refuse("unknown managed checkout");
  const LocalTarget target = *found;

  auto expected = checkout_destination(live->build_root, target.game, target.platform, target.name);
  if (!expected) return tl::unexpected(std::move(expected.error()));
  if (!same_path(target.path, *expected)) {
    return refuse("refusing to delete a checkout outside the current build root");
  }

  const fs::path folder(target.path);
  if (is_link_to_existing(folder)) return refuse("refusing to delete a checkout that is a symbolic link");
  // The locks of the folder and its swap folder, held to the end: a fetch in another
  // process must not find its swap folder gone, nor this one the folder half written.
  auto locked = lock_checkout_target(folder);
  if (!locked) return tl::unexpected(locked.error().display());

  std::uint64_t size = 0;
  if (metadata_readable(folder)) {
    if (auto refusal = marker_refusal(folder, target)) return refuse(*refusal);
    auto measured = directory_size(folder);
    if (!measured) return tl::unexpected(measured.error().display());
    size = *measured;
    // A swap folder that a killed fetch left beside the checkout goes with it, and first:
    // the checkout takes its name.
    auto swap_folder_gone = remove_swap_folder(folder);
    if (!swap_folder_gone) return tl::unexpected(swap_folder_gone.error().display());
    auto removed = remove_checkout_folder(folder);
    if (!removed) return tl::unexpected(removed.error().display());
  } else {
    // What a killed delete left under the swap folder's name goes with the forgotten checkout.
    auto swap_folder_gone = remove_swap_folder(folder);
    if (!swap_folder_gone) return tl::unexpected(swap_folder_gone.error().display());
  }

  remove_target(live->targets, path);
  auto saved = save_desktop_prefs(*live);
  if (!saved) return tl::unexpected(std::move(saved.error()));
  return std::to_string(size);
}

}  // namespace

asio::awaitable<CommandResult> delete_checkout(CommandContext context, std::string path) {
  AppState& state = context.state;
  co_return delete_checkout_now(state, path);
}

}  // namespace tavra::desktop
