#include <algorithm>
#include <string_view>
#include <unordered_set>

#include "tavra/base/file_system.hpp"
#include "tavra/inventory.hpp"

namespace tavra {

IoResult<PruneReport> prune(const Store& store, std::uint64_t keep, bool dry_run) {
  // A scan or download under way holds chunks that no saved manifest references yet: a real
  // prune waits for nobody and runs only with the store to itself. A dry run only reads.
  auto held = dry_run ? store.lock_shared_read_only() : store.lock_exclusive();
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
    if (auto ok = remove_file(path_text(store.object_path(id))); !ok) return fail(ok.error());
  }
  // What is left in tmp belongs to writes that died (nobody else holds the store now); after
  // a full disk it can be most of the space there is to get back.
  if (auto ok = store.remove_leftovers(); !ok) return fail(ok.error());
  return report;
}

}  // namespace tavra
