// checkout_build: the checks on the target, then stage, mark and swap.

#include <cstdint>
#include <system_error>
#include <vector>

#include "replace_folder.hpp"
#include "staging.hpp"
#include "tavra/base/dir_handle.hpp"
#include "tavra/base/file_system.hpp"
#include "tavra/checkout.hpp"
#include "tavra/file_read.hpp"
#include "tavra/utf8.hpp"

namespace tavra {

namespace fs = std::filesystem;

namespace {

struct Places {
  fs::path target;   // without trailing "/" or "." components
  fs::path staging;  // its sibling
};

std::optional<Places> places_for(const fs::path& target) {
  std::vector<fs::path> parts(target.begin(), target.end());
  while (!parts.empty() && (parts.back().empty() || parts.back() == ".")) parts.pop_back();
  if (parts.empty()) return std::nullopt;
  const fs::path last = parts.back();
  if (last == ".." || last.has_root_directory() || last.has_root_name()) return std::nullopt;
  fs::path parent;
  for (std::size_t i = 0; i + 1 < parts.size(); ++i) parent /= parts[i];
  return Places{parent / last, parent / (last.native() + kStagingSuffix)};
}

bool metadata_readable(const fs::path& p) { return file_info(path_text(p)).has_value(); }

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

// The target as the lock is named after: absolute and lexically normal, without a trailing
// "/". Worked out from the text alone: two spellings of one folder through a link may still
// name two locks.
IoResult<std::string> lock_key(const fs::path& target) {
  std::error_code ec;
  const fs::path absolute = fs::absolute(target, ec);
  if (ec) return fail(io_from_errno(ec.value()));
  std::string key = absolute.lexically_normal().native();
  while (key.size() > 1 && key.back() == '/') key.pop_back();
  return key;
}

// Makes the staging folder new (a name that appeared there since the leftover was deleted
// is not ours to write into), then writes the files and the marker through its handle.
IoStatus stage(const Store& store, const fs::path& staging, const Manifest& manifest, const CheckoutMarker& marker,
               OpHandle& op) {
  if (staging.has_parent_path()) {
    if (auto ok = make_folders(path_text(staging.parent_path())); !ok) return fail(std::move(ok.error()));
  }
  auto dir = DirHandle::create_new(staging);
  if (!dir) return fail(dir.error());
  if (auto ok = materialize_into(store, *dir, manifest, op); !ok) return ok;
  return write_checkout_marker_into(*dir, staging, marker);
}

}  // namespace

IoResult<fs::path> checkout_lock_path(const Store& store, const fs::path& target) {
  auto key = lock_key(target);
  if (!key) return fail(std::move(key.error()));
  const auto* bytes = reinterpret_cast<const std::uint8_t*>(key->data());
  return store.root / kCheckoutLocksFolder / (id_to_hex(content_id_of({bytes, key->size()})) + ".lock");
}

IoResult<FileLock> lock_checkout_target(const Store& store, const fs::path& target) {
  auto path = checkout_lock_path(store, target);
  if (!path) return fail(std::move(path.error()));
  if (auto ok = make_folders(path_text(path->parent_path())); !ok) return fail(std::move(ok.error()));
  auto lock = FileLock::acquire(*path, FileLock::Mode::exclusive, false);
  if (!lock) return fail(io_prefixed("checkout lock " + utf8_lossy(path->native()), std::move(lock.error())));
  if (!*lock) {
    const auto places = places_for(target);
    const fs::path& shown = places ? places->target : target;
    return fail_other("another checkout into " + utf8_lossy(shown.native()) + " is running");
  }
  return std::move(**lock);
}

std::optional<fs::path> staging_folder_for(const fs::path& target) {
  auto places = places_for(target);
  if (!places) return std::nullopt;
  return places->staging;
}

IoResult<Manifest> checkout_build(const Store& store, const ContentId& id, const fs::path& target,
                                  const CheckoutMarker& marker, OpHandle& op) {
  if (id_to_hex(id) != marker.build_id) return fail_other("checkout marker build does not match build id");
  const auto places = places_for(target);
  // Held from the target's checks to the swap. A target without a last component has no
  // lock's name; it is refused below, after the checks that come first.
  std::optional<FileLock> target_lock;
  if (places) {
    auto lock = lock_checkout_target(store, places->target);
    if (!lock) return fail(std::move(lock.error()));
    target_lock = std::move(*lock);
  }
  auto store_lock = store.lock_shared();
  if (!store_lock) return fail(std::move(store_lock.error()));
  if (auto ok = check_target(target, marker); !ok) return fail(ok.error());

  auto manifest = store.load_manifest(id);
  if (!manifest) return fail(manifest.error());
  // Refused before anything is written: two workers would write that one file at once.
  if (auto repeated = repeated_path_error(*manifest)) return fail_other(std::move(*repeated));

  if (!places) return fail_other("invalid checkout path");

  if (file_info(path_text(places->staging), false)) {
    // Left over from a checkout that failed or died after staging.
    if (auto ok = remove_tree(places->staging); !ok) return fail(ok.error());
  }

  IoStatus staged = stage(store, places->staging, *manifest, marker, op);
  if (!staged) {
    (void)remove_tree(places->staging);
    return fail(staged.error());
  }

  if (auto ok = replace_folder(places->staging, places->target); !ok) return fail(ok.error());
  return manifest;
}

}  // namespace tavra
