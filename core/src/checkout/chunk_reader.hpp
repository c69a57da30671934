#pragma once
// Copies chunk objects of the store into a file being written, verifying each against its id
// on the way. The bytes pass through one small buffer that is kept between chunks, so that
// reading, hashing and writing a piece all happen while it is in the cache, and a worker
// writing thousands of chunks does not allocate fresh memory for each of them.

#include <cstddef>
#include <cstdint>
#include <memory>

#include "file_writer.hpp"
#include "tavra/base/content_id.hpp"
#include "tavra/base/io_error.hpp"
#include "tavra/store.hpp"

namespace tavra {

class ChunkReader {
 public:
  explicit ChunkReader(const Store& store);

  // Appends chunk `id` to `out` and returns its length. Fails as Store::read_chunk does,
  // "chunk {id}: {system error}" or "corrupt chunk object {path}" (kind corrupt_data, also
  // for a folder at the object's path; the object is then removed from the store), or with
  // the writer's error, the only one that carries the system's code.
  // The bytes are written before the last of them is hashed: on a failure `out` may hold
  // part or all of a bad chunk, and the caller throws the file away.
  IoResult<std::uint64_t> copy_to(const ContentId& id, FileWriter& out);

 private:
  const Store* store_;
  std::unique_ptr<std::uint8_t[]> buf_;
};

}  // namespace tavra
