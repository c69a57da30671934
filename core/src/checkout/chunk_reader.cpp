#include "chunk_reader.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>

#include "tavra/blake3.hpp"

namespace tavra {

namespace {

// Small enough to stay in a core's cache between the read, the hash and the write, large
// enough for the hash's wide paths and for few system calls.
constexpr std::size_t kPiece = 256 * 1024;

}  // namespace

ChunkReader::ChunkReader(const Store& store) : store_(&store), buf_(new std::uint8_t[kPiece]) {}

IoResult<std::uint64_t> ChunkReader::copy_to(const ContentId& id, FileWriter& out) {
  const std::filesystem::path path = store_->object_path(id);
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return fail_other("chunk " + id_to_hex(id) + ": " + io_from_errno(errno).message);
  Blake3Hasher hasher;
  std::uint64_t total = 0;
  for (;;) {
    const ssize_t n = ::read(fd, buf_.get(), kPiece);
    if (n < 0) {
      if (errno == EINTR) continue;
      const int err = errno;
      ::close(fd);
      return fail_other("chunk " + id_to_hex(id) + ": " + io_from_errno(err).message);
    }
    if (n == 0) break;
    const std::span<const std::uint8_t> piece(buf_.get(), static_cast<std::size_t>(n));
    hasher.update(piece);
    if (auto ok = out.write(piece); !ok) {
      ::close(fd);
      return fail(ok.error());
    }
    total += piece.size();
  }
  ::close(fd);
  const Blake3Digest digest = hasher.finalize();
  ContentId got;
  std::copy_n(digest.begin(), got.bytes.size(), got.bytes.begin());
  if (got != id) return fail(io_error(ErrorKind::corrupt_data, "corrupt chunk object " + path.string()));
  return total;
}

}  // namespace tavra
