#include "tavra/store.hpp"

#include <cerrno>

#include <algorithm>
#include <utility>

#include "tavra/base/atomic_write.hpp"
#include "tavra/base/dir_handle.hpp"
#include "tavra/base/file_read.hpp"
#include "tavra/base/file_system.hpp"
#include "tavra/base/file_write.hpp"

namespace tavra {

namespace fs = std::filesystem;

namespace {

fs::path new_tmp_path(const fs::path& root) { return root / "tmp" / unique_temporary_name(); }

// Renames the finished temporary file into place.
IoStatus place(const fs::path& tmp, const fs::path& dest) {
  auto replaced = replace_file(path_text(tmp), path_text(dest));
  if (replaced) return {};
  if (metadata_readable(dest)) {
    // Another writer put the same content there first.
    (void)remove_file(path_text(tmp));
    return {};
  }
  return replaced;
}

// A file with no name yet in the store's tmp folder, or none where the system cannot make one
// or could not name it later. Creating a named file locks its folder for a while, and renaming
// it into another folder takes the file system's one rename lock: eight writers spent most of
// their time waiting on those two. An unnamed file is linked straight into its object folder.
UniqueFd open_unnamed(const fs::path& root) { return open_unnamed_file(path_text(root / "tmp"), 0644); }

// Names the unnamed file `fd` as `dest`, making its folder only when it is missing; an object
// already there counts as written.
IoStatus link_unnamed(const UniqueFd& fd, const fs::path& dest) {
  for (bool made = false;; made = true) {
    auto linked = link_unnamed_file(fd, path_text(dest));
    if (linked) return {};
    const int err = linked.error().os_code;
    if (err == EEXIST) return {};
    if (err != ENOENT || made) return linked;
    if (auto ok = make_folders(path_text(dest.parent_path())); !ok) return ok;
  }
}

}  // namespace

PendingObject::PendingObject(fs::path root, fs::path tmp, UniqueFd fd)
    : root_(std::move(root)), tmp_(std::move(tmp)), fd_(std::move(fd)) {}

PendingObject::PendingObject(PendingObject&& other) noexcept
    : root_(std::move(other.root_)), tmp_(std::move(other.tmp_)), fd_(std::move(other.fd_)),
      done_(std::exchange(other.done_, true)) {}

PendingObject::~PendingObject() {
  if (done_) return;
  fd_.reset();
  if (!tmp_.empty()) (void)remove_file(path_text(tmp_));
}

IoStatus PendingObject::write(std::span<const std::uint8_t> data) { return write_all(fd_.get(), data, kNewFilePiece); }

IoStatus PendingObject::commit(const ContentId& id) {
  const Store store{root_};
  const fs::path dest = store.object_path(id);
  if (tmp_.empty()) {
    IoStatus ok = link_unnamed(fd_, dest);
    if (ok) ok = fd_.close();
    if (!ok) return ok;  // the destructor closes the file, which takes it away
    done_ = true;
    return {};
  }
  IoStatus ok = fd_.close();
  if (ok) ok = make_folders(path_text(dest.parent_path()));
  if (ok) ok = place(tmp_, dest);
  if (!ok) return ok;  // the destructor removes the file
  done_ = true;
  return {};
}

IoStatus Store::write_atomic(const fs::path& dest, std::span<const std::uint8_t> data) const {
  auto written = write_file_atomically(path_text(dest), data, path_text(new_tmp_path(root)), 0644);
  // Another writer put the same content there first.
  if (!written && metadata_readable(dest)) return {};
  return written;
}

IoResult<Store> Store::open(fs::path root) {
  // Every writer of the store runs after an open; a full quota must fail their write, not end the process.
  keep_file_size_signal_from_killing();
  for (const char* sub : {"objects", "manifests", "tmp"}) {
    if (auto ok = make_folders(path_text(root / sub)); !ok) return fail(std::move(ok.error()));
  }
  return Store{std::move(root)};
}

fs::path Store::object_path(const ContentId& id) const {
  const std::string hex = id_to_hex(id);
  return root / "objects" / hex.substr(0, 2) / hex.substr(2);
}

fs::path Store::manifest_path(const ContentId& id) const { return root / "manifests" / id_to_hex(id); }

bool Store::has_chunk(const ContentId& id) const { return metadata_readable(object_path(id)); }

bool Store::has_chunk(const ContentId& id, std::uint64_t length) const {
  auto info = file_info(path_text(object_path(id)));
  return info && info->kind == EntryKind::file && info->size == length;
}

bool Store::has_anything_at(const ContentId& id) const {
  return file_info(path_text(object_path(id)), false).has_value();
}

IoStatus Store::remove_chunk(const ContentId& id) const {
  // A folder there, with whatever it holds, goes too: no object can take its place otherwise.
  return remove_tree(object_path(id));
}

IoResult<std::vector<std::uint8_t>> Store::read_chunk(const ContentId& id) const {
  const fs::path path = object_path(id);
  auto data = read_whole_file(path);
  if (!data) return fail_other("chunk " + id_to_hex(id) + ": " + data.error().message);
  if (content_id_of(*data) != id) return fail(io_error(ErrorKind::corrupt_data, "corrupt chunk object " + path.string()));
  return data;
}

IoResult<bool> Store::put_chunk(const ContentId& id, std::span<const std::uint8_t> data) const {
  if (has_chunk(id)) return false;
  auto object = begin_chunk();
  if (!object) return fail(std::move(object.error()));
  if (auto ok = object->write(data); !ok) return fail(std::move(ok.error()));
  if (auto ok = object->commit(id); !ok) return fail(std::move(ok.error()));
  return true;
}

IoResult<PendingObject> Store::begin_chunk() const {
  if (UniqueFd unnamed = open_unnamed(root); unnamed.get() >= 0) return PendingObject(root, {}, std::move(unnamed));
  fs::path tmp = new_tmp_path(root);
  auto fd = open_for_writing(path_text(tmp), 0644);
  if (!fd) return fail(std::move(fd.error()));
  return PendingObject(root, std::move(tmp), std::move(*fd));
}

IoResult<ContentId> Store::save_manifest(const Manifest& manifest, bool replace) const {
  const std::vector<std::uint8_t> bytes = encode_manifest(manifest);
  const ContentId id = content_id_of(bytes);
  const fs::path path = manifest_path(id);
  if (replace || !metadata_readable(path)) {
    if (auto ok = write_atomic(path, bytes); !ok) return fail(ok.error());
  }
  return id;
}

IoResult<Manifest> Store::load_manifest(const ContentId& id) const {
  const fs::path path = manifest_path(id);
  auto data = read_whole_file(path);
  if (!data) return fail_other("manifest " + id_to_hex(id) + ": " + data.error().message);
  if (content_id_of(*data) != id) return fail(io_error(ErrorKind::corrupt_data, "corrupt manifest " + path.string()));
  return parse_manifest(*data);
}

namespace {

fs::path lock_path(const Store& store) { return store.root / kStoreLockFile; }

IoResult<std::optional<FileLock>> take_store_lock(const Store& store, FileLock::Mode mode, bool wait) {
  auto lock = FileLock::acquire(lock_path(store), mode, wait);
  if (!lock) return fail(io_prefixed("store lock " + lock_path(store).string(), std::move(lock.error())));
  return lock;
}

}  // namespace

IoStatus Store::remove_leftovers() const {
  auto tmp = DirHandle::open(root / "tmp", true);
  if (!tmp) return fail(std::move(tmp.error()));
  return tmp->for_each_entry([&](const DirEntry& e) -> IoStatus {
    auto removed = tmp->remove_file(e.name);
    if (removed || removed.error().os_code == ENOENT) return {};
    if (removed.error().os_code != EISDIR) return removed;
    return tmp->remove_tree(e.name);
  });
}

IoResult<FileLock> Store::lock_shared() const {
  // Alone for a moment, when nobody else holds the store, to clear tmp; a failure to clear it
  // is left for the next time.
  auto alone = take_store_lock(*this, FileLock::Mode::exclusive, false);
  if (!alone) return fail(std::move(alone.error()));
  if (*alone) {
    (void)remove_leftovers();
    if (auto ok = (*alone)->share(); !ok) {
      return fail(io_prefixed("store lock " + lock_path(*this).string(), std::move(ok.error())));
    }
    return std::move(**alone);
  }
  return lock_shared_read_only();
}

IoResult<FileLock> Store::lock_shared_read_only() const {
  auto lock = take_store_lock(*this, FileLock::Mode::shared, true);
  if (!lock) return fail(std::move(lock.error()));
  return std::move(**lock);
}

IoResult<FileLock> Store::lock_exclusive() const {
  auto lock = take_store_lock(*this, FileLock::Mode::exclusive, false);
  if (!lock) return fail(std::move(lock.error()));
  if (!*lock) return fail_other("store " + root.string() + " is in use by another operation");
  return std::move(**lock);
}

IoStatus Store::remove_manifest(const ContentId& id) const {
  return remove_file(path_text(manifest_path(id)));
}

}  // namespace tavra
