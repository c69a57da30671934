#pragma once
// The storage commands of the settings dialog: the size of the local content store and of
// every managed checkout, emptying the store, and deleting one managed checkout.

#include <cstdint>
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
#include "tavra/inventory.hpp"
#include "tavra/json.hpp"

namespace tavra::desktop {

inline constexpr std::string_view busy_clearing_cache = "wait for the current fetch to finish before clearing the cache";
inline constexpr std::string_view busy_deleting_checkout =
    "wait for the current fetch to finish before deleting a checkout";

// One managed checkout as `storage` reports it. Plain value.
struct CheckoutInfo {
  std::string game;
  std::string platform;
  std::string name;
  std::string path;
  std::string build_id;  // "buildId" in JSON
  std::uint64_t bytes = 0;  // 0 unless exists
  bool exists = false;      // the path names a folder and it was measured
};

// The reply of `storage`. Plain value.
struct StorageInfo {
  CacheStats cache;
  std::string cache_path;  // the store root as text (invalid UTF-8 replaced)
  std::vector<CheckoutInfo> checkouts;  // in the session's order
  std::uint64_t checkout_bytes = 0;     // the sum of every entry's bytes
};

// Opens the store, measures each target's folder (metadata followed through links: a
// missing path or a file is listed with exists false and 0 bytes), then takes the store's
// totals. Blocks on: the disk. Fails with open_local_store's text, "scanning {path}: {error}"
// when a checkout folder cannot be measured, or the totals' error text.
tl::expected<StorageInfo, std::string> storage_job(const std::vector<LocalTarget>& targets);

// Opens the store and prunes it with keep 0: every manifest and every chunk object goes.
// Blocks on: the disk. Fails with open_local_store's text or the prune's error text (the
// store then partly emptied).
tl::expected<PruneReport, std::string> clear_cache_job();

// The commands, run by the runtime's workers. storage and clear_cache block their worker only
// on a lock (the job is awaited without holding it); delete_checkout does its disk work on
// the worker.

// StorageInfo as compact JSON. Copies the session's targets and measures outside the lock;
// does not test the operation slot. Fails with "session lock poisoned" or the job's text.
asio::awaitable<CommandResult> storage(CommandContext context);

// PruneReport as compact JSON. Tests (never claims) the slot first: "operation lock
// poisoned", busy_clearing_cache; then the job's text.
asio::awaitable<CommandResult> clear_cache(CommandContext context);

// Deletes the managed checkout whose recorded path is `path` byte for byte, and forgets it;
// answers the folder's size in bytes as a bare JSON number (0 for a folder that had
// vanished). Runs wholly on the calling worker (no job) and holds the session lock from the
// lookup to the save of desktop.json, so every other session user waits. Refuses, leaving
// disk, session and desktop.json unchanged: "operation lock poisoned", busy_deleting_checkout,
// "session lock poisoned", "unknown managed checkout", checkout_destination's text,
// "refusing to delete a checkout outside the current build root", "refusing to delete a
// checkout that is a symbolic link" (the link's own name is the checkout's; one that leads
// nowhere counts as vanished), "refusing to delete a checkout without its tavra marker",
// "... with an invalid tavra marker", "... whose marker does not match", and at once with
// "another checkout into {path} is running" while a checkout into the folder, in this process
// or another, through whatever path, holds its lock (lock_checkout_target, held from there to
// the end). Then fails with the measuring or
// removal error (the target stays recorded) or save_desktop_prefs's text (the target already
// gone from the session). A swap folder left beside the checkout by a killed fetch goes
// with it. The checkout is first renamed to its swap folder's name and only then deleted:
// the marker goes at some point of the deletion, and a delete killed after that would
// otherwise leave a folder without a marker that neither a fetch nor a delete takes. Killed
// at any point, the folder is whole with its marker or gone, with perhaps a leftover swap
// folder, which the next fetch into the folder or delete of it removes (a vanished
// checkout's too).
asio::awaitable<CommandResult> delete_checkout(CommandContext context, std::string path);

// Shows the saved checkout whose path equals `path` byte for byte in the file manager
// (xdg-open, started detached while the session lock is held). Answers null. A quick command:
// runs to its answer on the thread that delivers the call, any thread. Blocks on: the session
// lock, the start of the program. Fails with "session lock poisoned", "unknown managed
// checkout" or the system's text when the program cannot be started. When xdg-open, once
// started, ends with a failure (no file manager answered), a thread of its own that waited for
// it emits "open-failed" {path, message: folder_shown's text}.
CommandResult open_checkout(const CommandContext& context, const std::string& path);

}  // namespace tavra::desktop

template <>
struct tavra::json::Record<tavra::desktop::CheckoutInfo> {
  using T = tavra::desktop::CheckoutInfo;
  static constexpr std::string_view name = "CheckoutInfo";
  static constexpr auto fields =
      std::make_tuple(field("game", &T::game), field("platform", &T::platform), field("name", &T::name),
                      field("path", &T::path), field("buildId", &T::build_id), field("bytes", &T::bytes),
                      field("exists", &T::exists));
};

template <>
struct tavra::json::Record<tavra::desktop::StorageInfo> {
  using T = tavra::desktop::StorageInfo;
  static constexpr std::string_view name = "StorageInfo";
  static constexpr auto fields =
      std::make_tuple(field("cache", &T::cache), field("cachePath", &T::cache_path),
                      field("checkouts", &T::checkouts), field("checkoutBytes", &T::checkout_bytes));
};
