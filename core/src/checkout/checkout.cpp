// checkout_build: the checks on the target, then write, mark and swap.

#include <cerrno>
#include <vector>

#include "replace_folder.hpp"
#include "swap_folder.hpp"
#include "tavra/base/dir_handle.hpp"
#include "tavra/base/file_read.hpp"
#include "tavra/base/file_system.hpp"
#include "tavra/base/utf8.hpp"
#include "tavra/checkout.hpp"

namespace tavra {

namespace fs = std::filesystem;

namespace {

struct Places {
  fs::path target;       // without trailing "/" or "." components
  fs::path swap_folder;  // its sibling
};

std::optional<Places> places_for(const fs::path& target) {
  std::vector<fs::path> parts(target.begin(), target.end());
  while (!parts.empty() && (parts.back().empty() || parts.back() == ".")) parts.pop_back();
  if (parts.empty()) return std::nullopt;
  const fs::path last = parts.back();
  if (last == ".." || last.has_root_directory() || last.has_root_name()) return std::nullopt;
  fs::path parent;
  for (std::size_t i = 0; i + 1 < parts.size(); ++i) parent /= parts[i];
  return Places{parent / last, parent / (last.native() + kSwapFolderSuffix)};
}

IoResult<std::string> read_text(const fs::path& p) {
  auto bytes = read_whole_file(p);
  if (!bytes) return fail(std::move(bytes.error()));
  return std::string(bytes->begin(), bytes->end());
}

// Whether listing `dir` yields anything: an entry, or an error while reading it. Failing to
// open it at all is an error of its own.
IoResult<bool> has_entries(const fs::path& dir) {
  auto folder = DirHandle::open(dir, true);
  if (!folder) return fail(std::move(folder.error()));
  bool any = false;
  // The first entry is enough: the listing stops there, by an error of our own.
  auto listed = folder->for_each_entry([&](const DirEntry&) -> IoStatus {
    any = true;
    return fail_other("listing stopped");
  });
  return any || !listed;
}

bool same_owner(const CheckoutMarker& a, const CheckoutMarker& b) {
  return a.server == b.server && a.game == b.game && a.platform == b.platform && a.name == b.name;
}

// Refuses a target that another checkout owns or that holds unrelated files.
IoStatus check_target(const fs::path& target, const CheckoutMarker& marker) {
  const fs::path marker_path = target / kCheckoutMarkerFile;
  if (metadata_readable(marker_path)) {
    auto text = read_text(marker_path);
    if (!text) return fail(text.error());
    auto existing = read_checkout_marker_json(*text);
    if (!existing) return fail(existing.error());
    // Only the owner is compared: one checkout may move to any build.
    if (!same_owner(*existing, marker)) {
      return fail_other("target " + utf8_lossy(target.native()) + " is managed by another checkout");
    }
    return {};
  }
  if (!metadata_readable(target)) return {};
  auto any = has_entries(target);
  if (!any) return fail(any.error());
  if (*any) {
    return fail_other("output dir " + utf8_lossy(target.native()) +
                      " is not empty; choose an empty folder for the first fetch");
  }
  return {};
}

IoError running(const fs::path& target) {
  return io_other("another checkout into " + utf8_lossy(target.native()) + " is running");
}

IoError replaced(const fs::path& swap_folder) {
  return io_other("staging folder " + utf8_lossy(swap_folder.native()) + " was replaced while the checkout ran");
}

bool missing_or_not_a_folder(const IoError& e) {
  return e.os_code == ENOENT || e.os_code == ENOTDIR || e.os_code == ELOOP;
}

// The folder at `path` (a link there is not followed), locked by this handle; none when
// nothing or no folder is there; `running` when another holder has its lock.
IoResult<std::optional<DirHandle>> lock_folder_at(const fs::path& path, const fs::path& target) {
  auto dir = DirHandle::open(path);
  if (!dir) {
    if (missing_or_not_a_folder(dir.error())) return std::nullopt;
    return fail(std::move(dir.error()));
  }
  auto locked = dir->try_lock();
  if (!locked) return fail(std::move(locked.error()));
  if (!*locked) return fail(running(target));
  return std::optional<DirHandle>(std::move(*dir));
}

// Makes the swap folder new and takes its lock, first removing a leftover: a swap
// folder whose lock can be taken while it is still at its path. A folder another checkout
// made but has not locked yet may be judged a leftover by this one; that checkout then finds
// its lock taken and gives way.
IoResult<DirHandle> claim_swap_folder(const Places& places) {
  // Each round either removes a leftover or meets a folder that another checkout made
  // between the look and the making; a few rounds that keep meeting new folders mean others
  // are at work.
  for (int round = 0; round < 4; ++round) {
    auto dir = DirHandle::open(places.swap_folder);
    if (dir) {
      auto locked = dir->try_lock();
      if (!locked) return fail(std::move(locked.error()));
      if (!*locked) return fail(running(places.target));
      if (!dir->is_at(places.swap_folder)) continue;  // removed by whoever held it before
      if (auto ok = remove_swap_folder(places.target); !ok) return fail(std::move(ok.error()));
      continue;
    }
    if (dir.error().os_code == ENOTDIR || dir.error().os_code == ELOOP) {
      // A file or a link under the swap folder's name holds no checkout's work.
      if (auto ok = remove_swap_folder(places.target); !ok) return fail(std::move(ok.error()));
      continue;
    }
    if (dir.error().os_code != ENOENT) return fail(std::move(dir.error()));
    if (places.swap_folder.has_parent_path()) {
      if (auto ok = make_folders(path_text(places.swap_folder.parent_path())); !ok) return fail(std::move(ok.error()));
    }
    auto made = DirHandle::create_new(places.swap_folder);
    if (!made) {
      if (made.error().os_code == EEXIST) continue;
      return fail(std::move(made.error()));
    }
    auto locked = made->try_lock();
    if (!locked) return fail(std::move(locked.error()));
    if (!*locked) return fail(running(places.target));
    return std::move(*made);
  }
  return fail(running(places.target));
}

// Writes the files and the marker through the claimed swap folder's handle, making sure
// before the marker that the folder at the swap path is still this one.
IoStatus fill_swap_folder(const Store& store, const Places& places, const DirHandle& dir, const Manifest& manifest,
                          const CheckoutMarker& marker, OpHandle& op) {
  if (auto ok = materialize_into(store, dir, places.swap_folder, manifest, op); !ok) return ok;
  if (!dir.is_at(places.swap_folder)) return fail(replaced(places.swap_folder));
  if (auto ok = write_checkout_marker_into(dir, places.swap_folder, marker); !ok) {
    const std::string shown = utf8_lossy((places.swap_folder / kCheckoutMarkerFile).native());
    return fail(in_checkout_folder(shown, std::move(ok.error())));
  }
  return {};
}

}  // namespace

IoResult<CheckoutLock> lock_checkout_target(const fs::path& target) {
  const auto places = places_for(target);
  if (!places) return CheckoutLock{};
  CheckoutLock lock;
  auto held = lock_folder_at(places->target, places->target);
  if (!held) return fail(std::move(held.error()));
  lock.target = std::move(*held);
  held = lock_folder_at(places->swap_folder, places->target);
  if (!held) return fail(std::move(held.error()));
  lock.swap_folder = std::move(*held);
  return lock;
}

std::optional<fs::path> swap_folder_for(const fs::path& target) {
  auto places = places_for(target);
  if (!places) return std::nullopt;
  return places->swap_folder;
}

IoStatus remove_swap_folder(const fs::path& target) {
  auto swap_folder = swap_folder_for(target);
  if (!swap_folder) return {};
  return remove_tree(*swap_folder);
}

IoResult<Manifest> checkout_build(const Store& store, const ContentId& id, const fs::path& target,
                                  const CheckoutMarker& marker, OpHandle& op) {
  if (id_to_hex(id) != marker.build_id) return fail_other("checkout marker build does not match build id");
  auto store_lock = store.lock_shared();
  if (!store_lock) return fail(std::move(store_lock.error()));
  // Checked first with no lock taken, so that a refusal changes nothing; checked again below
  // once this checkout holds the target's locks.
  if (auto ok = check_target(target, marker); !ok) return fail(ok.error());

  auto manifest = store.load_manifest(id);
  if (!manifest) return fail(manifest.error());
  // Refused before anything is written: two workers would write that one file at once.
  if (auto repeated = repeated_path_error(*manifest)) return fail_other(std::move(*repeated));

  const auto places = places_for(target);
  if (!places) return fail_other("invalid checkout path");

  // The swap folder's lock first, then the target's; a delete takes them the other way
  // round, and neither ever waits.
  auto swap_dir = claim_swap_folder(*places);
  if (!swap_dir) return fail(std::move(swap_dir.error()));
  // Ours to remove on failure only while it is still at its path.
  auto drop_swap = [&] {
    if (swap_dir->is_at(places->swap_folder)) (void)remove_swap_folder(places->target);
  };
  auto target_lock = lock_folder_at(places->target, places->target);
  IoStatus ready = target_lock ? check_target(target, marker) : fail(std::move(target_lock.error()));
  if (ready) ready = fill_swap_folder(store, *places, *swap_dir, *manifest, marker, op);
  if (!ready) {
    drop_swap();
    return fail(ready.error());
  }
  if (!swap_dir->is_at(places->swap_folder)) return fail(replaced(places->swap_folder));
  if (auto ok = replace_folder(*swap_dir, places->swap_folder, *target_lock, places->target); !ok) {
    return fail(ok.error());
  }
  return manifest;
}

}  // namespace tavra
