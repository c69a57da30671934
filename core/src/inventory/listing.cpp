#include <cerrno>
#include <string>

#include "tavra/base/dir_handle.hpp"
#include "tavra/base/file_system.hpp"
#include "tavra/inventory.hpp"

namespace tavra {

namespace {

// Only the canonical lower-case text names an object or manifest: the store never reads a
// file under any other spelling, and a prune deletes by the canonical path.
std::optional<ContentId> canonical_id(const std::string& name) {
  auto id = id_from_hex(name);
  if (!id || id_to_hex(*id) != name) return std::nullopt;
  return *id;
}

// The entry's own metadata (a link is not followed). Nothing when it vanished after the
// listing named it: it is then simply not part of this snapshot.
IoResult<std::optional<FileInfo>> entry_stat(const DirHandle& dir, const DirEntry& e) {
  auto info = dir.entry_info(e.name);
  if (info) return std::optional<FileInfo>(*info);
  if (info.error().os_code == ENOENT) return std::optional<FileInfo>();
  return fail(std::move(info.error()));
}

}  // namespace

IoResult<std::vector<ObjectEntry>> list_objects(const Store& store) {
  std::vector<ObjectEntry> out;
  auto objects = DirHandle::open(store.root / "objects", true);
  if (!objects) return fail(std::move(objects.error()));
  auto listed = objects->for_each_entry([&](const DirEntry& folder) -> IoStatus {
    if (!objects->is_folder(folder)) return {};
    const std::string prefix = folder.name;
    auto sub = objects->open_folder(prefix, true);
    if (!sub) return fail(std::move(sub.error()));
    return sub->for_each_entry([&](const DirEntry& e) -> IoStatus {
      auto id = canonical_id(prefix + e.name);
      if (!id) return {};
      auto st = entry_stat(*sub, e);
      if (!st) return fail(st.error());
      if (*st) out.push_back(ObjectEntry{*id, (*st)->size});
      return {};
    });
  });
  if (!listed) return fail(listed.error());
  return out;
}

IoResult<std::vector<ManifestEntry>> list_manifests(const Store& store) {
  std::vector<ManifestEntry> out;
  auto manifests = DirHandle::open(store.root / "manifests", true);
  if (!manifests) return fail(std::move(manifests.error()));
  auto listed = manifests->for_each_entry([&](const DirEntry& e) -> IoStatus {
    auto id = canonical_id(e.name);
    if (!id) return {};
    auto st = entry_stat(*manifests, e);
    if (!st) return fail(st.error());
    if (*st) out.push_back(ManifestEntry{*id, (*st)->modified_ns});
    return {};
  });
  if (!listed) return fail(listed.error());
  return out;
}

IoResult<CacheStats> stats(const Store& store) {
  auto objects = list_objects(store);
  if (!objects) return fail(objects.error());
  auto manifests = list_manifests(store);
  if (!manifests) return fail(manifests.error());
  CacheStats s;
  s.chunks = objects->size();
  for (const auto& o : *objects) s.chunk_bytes += o.size;
  s.manifests = manifests->size();
  for (const auto& m : *manifests) {
    auto info = file_info(path_text(store.manifest_path(m.id)));
    if (!info) return fail(std::move(info.error()));
    s.manifest_bytes += info->size;
  }
  return s;
}

}  // namespace tavra
