#include <dirent.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <string_view>
#include <system_error>
#include <unordered_set>

#include "tavra/inventory.hpp"

namespace tavra {

namespace {

// Removes every entry of root/tmp but the lock file.
IoStatus empty_tmp(const Store& store) {
  const std::filesystem::path tmp = store.root / "tmp";
  DIR* d = ::opendir(tmp.c_str());
  if (d == nullptr) return fail(io_from_errno(errno));
  IoStatus result;
  for (;;) {
    errno = 0;
    const dirent* e = ::readdir(d);
    if (e == nullptr) {
      if (errno != 0) result = fail(io_from_errno(errno));
      break;
    }
    const std::string_view name = e->d_name;
    if (name == "." || name == ".." || name == kStoreLockFile) continue;
    if (::unlinkat(::dirfd(d), e->d_name, 0) == 0 || errno == ENOENT) continue;
    if (errno != EISDIR) {
      result = fail(io_from_errno(errno));
      break;
    }
    std::error_code ec;
    std::filesystem::remove_all(tmp / e->d_name, ec);
    if (ec) {
      result = fail(io_from_errno(ec.value()));
      break;
    }
  }
  ::closedir(d);
  return result;
}

}  // namespace

IoResult<PruneReport> prune(const Store& store, std::uint64_t keep, bool dry_run) {
  // A scan or download under way holds chunks that no saved manifest references yet: a real
  // prune waits for nobody and runs only with the store to itself. A dry run only reads.
  auto held = dry_run ? store.lock_shared() : store.lock_exclusive();
  if (!held) return fail(std::move(held.error()));
  auto manifests = list_manifests(store);
  if (!manifests) return fail(manifests.error());
  // Newest first; equal times keep their listing order.
  std::stable_sort(manifests->begin(), manifests->end(),
                   [](const ManifestEntry& a, const ManifestEntry& b) { return a.modified > b.modified; });
  const std::size_t kept = static_cast<std::size_t>(std::min<std::uint64_t>(keep, manifests->size()));

  // A kept manifest that cannot be loaded stays, but protects no chunk.
  std::unordered_set<ContentId> live;
  for (std::size_t i = 0; i < kept; ++i) {
    auto manifest = store.load_manifest((*manifests)[i].id);
    if (!manifest) continue;
    for (const auto& file : *manifest) {
      for (const auto& c : file.chunks) live.insert(c.id);
    }
  }

  auto objects = list_objects(store);
  if (!objects) return fail(objects.error());
  PruneReport report;
  report.manifests_removed = manifests->size() - kept;
  std::vector<ContentId> doomed;
  for (const auto& o : *objects) {
    if (live.contains(o.id)) {
      report.bytes_kept += o.size;
    } else {
      doomed.push_back(o.id);
      report.bytes_freed += o.size;
    }
  }
  report.chunks_removed = doomed.size();
  if (dry_run) return report;

  // Manifests go first, so a prune cut short never leaves a manifest whose chunks are gone.
  for (std::size_t i = kept; i < manifests->size(); ++i) {
    if (auto ok = store.remove_manifest((*manifests)[i].id); !ok) return fail(ok.error());
  }
  for (const auto& id : doomed) {
    if (::unlink(store.object_path(id).c_str()) != 0) return fail(io_from_errno(errno));
  }
  // What is left in tmp belongs to writes that died (nobody else holds the store now); after
  // a full disk it can be most of the space there is to get back.
  if (auto ok = empty_tmp(store); !ok) return fail(ok.error());
  return report;
}

}  // namespace tavra
