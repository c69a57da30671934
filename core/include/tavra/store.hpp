#pragma once
// The local content store: chunk objects and manifests on disk, named by their ContentId.

#include <cstdint>
#include <filesystem>
#include <optional>
#include <span>
#include <vector>

#include "tavra/base/content_id.hpp"
#include "tavra/base/file_lock.hpp"
#include "tavra/base/io_error.hpp"
#include "tavra/base/unique_fd.hpp"
#include "tavra/manifest.hpp"

namespace tavra {


// The store's lock file, at its root: scans, transfers, checkouts and fetch plans hold
// it shared while they run, a prune holds it alone. Every writer of the store holds it, so
// whoever takes it while nobody else holds it knows that nothing left in tmp has a writer.
//
// Who removes what in tmp: a PendingObject removes its own file on every failure it survives
// (an unnamed one leaves nothing even when its process dies), and so does write_atomic; a
// killed process leaves its named files. Those are removed by the next taker of the lock who
// finds the store otherwise unheld (lock_shared then clears tmp before it shares; so does a
// prune, which holds the store alone), or at the latest by a prune.
inline constexpr const char* kStoreLockFile = "store.lock";

struct Store;

// A chunk object being written as its bytes arrive: they go straight to a temporary file in the
// store's tmp folder, and only `commit` gives the object its name (so the id may be learnt last).
// Until then nothing under objects/ changes; an object dropped without a commit (or whose commit
// failed) takes its temporary file with it. Move-only; one thread at a time.
class PendingObject {
 public:
  PendingObject(PendingObject&& other) noexcept;
  PendingObject& operator=(PendingObject&&) = delete;
  PendingObject(const PendingObject&) = delete;
  PendingObject& operator=(const PendingObject&) = delete;
  ~PendingObject();

  // Appends the bytes to the temporary file. Fails with the system's error.
  IoStatus write(std::span<const std::uint8_t> data);
  // Closes the file and gives it the object path of `id` (a link of the unnamed file, or a
  // rename of the named one; the object's folder is made when missing); an object already
  // there counts as written. The caller vouches that the bytes are the id's.
  // Fails with the system's error; the temporary file is removed then too.
  IoStatus commit(const ContentId& id);

 private:
  friend struct Store;
  PendingObject(std::filesystem::path root, std::filesystem::path tmp, UniqueFd fd);
  std::filesystem::path root_;  // the store's root
  std::filesystem::path tmp_;
  UniqueFd fd_;
  bool done_ = false;  // committed, or its file already removed
};

// A plain record: copies may be used from any number of threads at once, and several
// processes may share one store (see the lock below for the one thing they must not overlap).
struct Store {
  std::filesystem::path root;

  // Makes root/objects, root/manifests and root/tmp (in that order) and returns the store.
  static IoResult<Store> open(std::filesystem::path root);

  // root/objects/xx/yyyy... for the id. No file system access.
  std::filesystem::path object_path(const ContentId& id) const;
  std::filesystem::path manifest_path(const ContentId& id) const;

  // Whether the object's metadata can be read; any failure counts as absent.
  bool has_chunk(const ContentId& id) const;
  // Whether the object is there as a regular file of exactly `length` bytes, the manifest's
  // length for it. Objects are linked in without a flush, so a power cut can leave one empty
  // or short: of another size, or not a regular file at all, it counts as absent.
  bool has_chunk(const ContentId& id, std::uint64_t length) const;
  // Whether anything at all is at the object's path (a link is not followed): what a fetch
  // must remove before the object can be linked there.
  bool has_anything_at(const ContentId& id) const;
  // Removes whatever is at the object's path, a folder with everything below it included, so
  // that a fetch writes the object anew (one of the wrong size, one that failed its check, or
  // no file at all). A missing object is no error; others are the system's.
  IoStatus remove_chunk(const ContentId& id) const;
  // The chunk's bytes, verified against the id.
  IoResult<std::vector<std::uint8_t>> read_chunk(const ContentId& id) const;
  // Stores the chunk unless present; true when written now. The caller vouches that `id` names
  // `data`. Written as begin_chunk, write, commit: the store's one way of writing a chunk.
  IoResult<bool> put_chunk(const ContentId& id, std::span<const std::uint8_t> data) const;
  // Starts writing a chunk object piece by piece (see PendingObject): creates its temporary
  // file in root/tmp, unnamed where the system allows (linked into objects/ by the commit, gone
  // with the process otherwise), else root/tmp/<pid>-<n>. Fails with the system's error.
  IoResult<PendingObject> begin_chunk() const;

  // Encodes and stores a manifest, unless present when `replace` is false; returns its id
  // (the build id). With `replace`, a file there is written over: a damaged copy would
  // otherwise shadow a good one for ever. Written through write_atomic.
  IoResult<ContentId> save_manifest(const Manifest& manifest, bool replace = false) const;
  // Reads, verifies and parses a stored manifest.
  IoResult<Manifest> load_manifest(const ContentId& id) const;
  // Deletes a stored manifest; a missing one is an error.
  IoStatus remove_manifest(const ContentId& id) const;

  // Creates `dest` whole through write_file_atomically (tavra/base/atomic_write.hpp) with the
  // temporary file root/tmp/<pid>-<n>, mode 0644; when that fails but `dest` exists (another
  // writer was first), that counts as written. The temporary file is removed on failure.
  // Blocks on the file system.
  IoStatus write_atomic(const std::filesystem::path& dest, std::span<const std::uint8_t> data) const;

  // The shared lock of the store (root/store.lock), for work that writes or reads chunks
  // over a while: blocks while a prune holds the store. When nobody else holds it, first
  // removes every file in tmp (see kStoreLockFile). Fails with "store lock
  // {path}: " and the system's error when the lock file cannot be opened or locked.
  IoResult<FileLock> lock_shared() const;
  // The shared lock without touching anything, for work that only reads (a dry run).
  IoResult<FileLock> lock_shared_read_only() const;
  // The store alone, for pruning: never waits; while anyone else holds the store it fails at
  // once with "store {root} is in use by another operation". Other failures as lock_shared.
  IoResult<FileLock> lock_exclusive() const;
  // Removes every entry of tmp, folders with what is in them. Only for a
  // holder of the store's lock who knows that nobody else holds it. Fails with the system's
  // error (a missing entry is none).
  IoStatus remove_leftovers() const;
};

}  // namespace tavra

