#include <sys/stat.h>

#include <cerrno>
#include <string>

#include "dir_entries.hpp"
#include "tavra/inventory.hpp"

namespace tavra {

namespace {

using inventory_detail::for_each_entry;
using inventory_detail::is_folder;

// Only the canonical lower-case text names an object or manifest: the store never reads a
// file under any other spelling, and a prune deletes by the canonical path.
std::optional<ContentId> canonical_id(const std::string& name) {
  auto id = id_from_hex(name);
  if (!id || id_to_hex(*id) != name) return std::nullopt;
  return *id;
}

// The entry's own metadata (a link is not followed). Nothing when it vanished after the
// listing named it: it is then simply not part of this snapshot.
IoResult<std::optional<struct stat>> entry_stat(DIR* d, const dirent& e) {
  struct stat st;
  if (::fstatat(::dirfd(d), e.d_name, &st, AT_SYMLINK_NOFOLLOW) == 0) return st;
  if (errno == ENOENT) return std::optional<struct stat>();
  return fail(io_from_errno(errno));
}

}  // namespace

IoResult<std::vector<ObjectEntry>> list_objects(const Store& store) {
  std::vector<ObjectEntry> out;
  const auto objects = store.root / "objects";
  auto listed = for_each_entry(objects, [&](DIR* d, const dirent& folder) -> IoStatus {
    if (!is_folder(d, folder)) return {};
    const std::string prefix = folder.d_name;
    return for_each_entry(objects / prefix, [&](DIR* sub, const dirent& e) -> IoStatus {
      auto id = canonical_id(prefix + e.d_name);
      if (!id) return {};
      auto st = entry_stat(sub, e);
      if (!st) return fail(st.error());
      if (*st) out.push_back(ObjectEntry{*id, static_cast<std::uint64_t>((*st)->st_size)});
      return {};
    });
  });
  if (!listed) return fail(listed.error());
  return out;
}

IoResult<std::vector<ManifestEntry>> list_manifests(const Store& store) {
  std::vector<ManifestEntry> out;
  auto listed = for_each_entry(store.root / "manifests", [&](DIR* d, const dirent& e) -> IoStatus {
    auto id = canonical_id(e.d_name);
    if (!id) return {};
    auto st = entry_stat(d, e);
    if (!st) return fail(st.error());
    if (*st) {
      const auto& t = (*st)->st_mtim;
      out.push_back(ManifestEntry{*id, static_cast<std::int64_t>(t.tv_sec) * 1000000000 + t.tv_nsec});
    }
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
    struct stat st;
    if (::stat(store.manifest_path(m.id).c_str(), &st) != 0) return fail(io_from_errno(errno));
    s.manifest_bytes += static_cast<std::uint64_t>(st.st_size);
  }
  return s;
}

}  // namespace tavra
