#include "chunk_reader.hpp"

#include <cerrno>

#include "tavra/base/file_system.hpp"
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
  auto fd = open_for_reading(path_text(path));
  if (!fd) return fail_other("chunk " + id_to_hex(id) + ": " + fd.error().message);
  Blake3Hasher hasher;
  std::uint64_t total = 0;
  for (;;) {
    auto n = read_some(*fd, {buf_.get(), kPiece});
    if (!n && n.error().os_code == EISDIR) {
      // A folder where the object belongs is as damaged as a wrong byte: removed, with what it
      // holds, so that the next fetch of the chunk can write it.
      fd->reset();
      (void)store_->remove_chunk(id);
      return fail(io_error(ErrorKind::corrupt_data, "corrupt chunk object " + path.string()));
    }
    if (!n) return fail_other("chunk " + id_to_hex(id) + ": " + n.error().message);
    if (*n == 0) break;
    const std::span<const std::uint8_t> piece(buf_.get(), *n);
    hasher.update(piece);
    if (auto ok = out.write(piece); !ok) return fail(ok.error());
    total += piece.size();
  }
  fd->reset();
  if (content_id_of_digest(hasher.finalize()) != id) {
    // Of no use to anyone: removed, so that the next fetch of the chunk writes it anew.
    (void)store_->remove_chunk(id);
    return fail(io_error(ErrorKind::corrupt_data, "corrupt chunk object " + path.string()));
  }
  return total;
}

}  // namespace tavra
