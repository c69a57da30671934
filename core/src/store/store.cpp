#include "tavra/store.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <system_error>

#include "tavra/file_read.hpp"
#include "tavra/file_write.hpp"
#include "tavra/platform/home.hpp"

namespace tavra {

namespace fs = std::filesystem;

namespace {

// Large single reads and writes are slower than a run of 1 MiB ones on common kernels.
constexpr std::size_t kIoPiece = 1 << 20;

// One counter for the whole process keeps concurrent writers' temporary files apart.
std::atomic<std::uint64_t> g_tmp_counter{0};

bool metadata_readable(const fs::path& p) {
  struct stat st;
  return ::stat(p.c_str(), &st) == 0;
}

IoError from_error_code(const std::error_code& ec) { return io_from_errno(ec.value()); }

}  // namespace

std::optional<fs::path> store_root() {
  if (const char* v = std::getenv("TAVRA_STORE"); v != nullptr) return fs::path(v);
  if (auto home = platform::home_dir()) return *home / ".tavra";
  return std::nullopt;
}

IoStatus Store::write_atomic(const fs::path& dest, std::span<const std::uint8_t> data) const {
  const std::uint64_t n = g_tmp_counter.fetch_add(1);
  const fs::path tmp = root / "tmp" / (std::to_string(::getpid()) + "-" + std::to_string(n));
  const int fd = ::open(tmp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  if (fd < 0) return fail(io_from_errno(errno));
  if (auto ok = write_all(fd, data, kIoPiece); !ok) {
    ::close(fd);
    return ok;
  }
  if (::close(fd) != 0 && errno != EINTR) return fail(io_from_errno(errno));
  if (::rename(tmp.c_str(), dest.c_str()) == 0) return {};
  const int err = errno;
  if (metadata_readable(dest)) {
    // Another writer put the same content there first.
    ::unlink(tmp.c_str());
    return {};
  }
  return fail(io_from_errno(err));
}

IoResult<Store> Store::open(fs::path root) {
  // Every writer of the store runs after an open; a full quota must fail their write, not end the process.
  keep_file_size_signal_from_killing();
  for (const char* sub : {"objects", "manifests", "tmp"}) {
    std::error_code ec;
    fs::create_directories(root / sub, ec);
    if (ec) return fail(from_error_code(ec));
  }
  return Store{std::move(root)};
}

fs::path Store::object_path(const ContentId& id) const {
  const std::string hex = id_to_hex(id);
  return root / "objects" / hex.substr(0, 2) / hex.substr(2);
}

fs::path Store::manifest_path(const ContentId& id) const { return root / "manifests" / id_to_hex(id); }

bool Store::has_chunk(const ContentId& id) const { return metadata_readable(object_path(id)); }

IoResult<std::vector<std::uint8_t>> Store::read_chunk(const ContentId& id) const {
  const fs::path path = object_path(id);
  auto data = read_whole_file(path);
  if (!data) return fail_other("chunk " + id_to_hex(id) + ": " + data.error().message);
  if (content_id_of(*data) != id) return fail(io_error(ErrorKind::corrupt_data, "corrupt chunk object " + path.string()));
  return data;
}

IoResult<bool> Store::put_chunk(const ContentId& id, std::span<const std::uint8_t> data) const {
  const fs::path path = object_path(id);
  if (metadata_readable(path)) return false;
  std::error_code ec;
  fs::create_directories(path.parent_path(), ec);
  if (ec) return fail(from_error_code(ec));
  if (auto ok = write_atomic(path, data); !ok) return fail(ok.error());
  return true;
}

IoResult<ContentId> Store::save_manifest(const Manifest& manifest) const {
  const std::vector<std::uint8_t> bytes = encode_manifest(manifest);
  const ContentId id = content_id_of(bytes);
  const fs::path path = manifest_path(id);
  if (!metadata_readable(path)) {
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

IoResult<std::optional<FileLock>> take_store_lock(const Store& store, FileLock::Mode mode, bool wait) {
  const fs::path path = store.root / "tmp" / kStoreLockFile;
  auto lock = FileLock::acquire(path, mode, wait);
  if (!lock) return fail(io_prefixed("store lock " + path.string(), std::move(lock.error())));
  return lock;
}

}  // namespace

IoResult<FileLock> Store::lock_shared() const {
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
  if (::unlink(manifest_path(id).c_str()) != 0) return fail(io_from_errno(errno));
  return {};
}

}  // namespace tavra
