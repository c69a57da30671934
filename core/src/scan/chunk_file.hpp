#pragma once
// One file of a scan: chunked, its chunks stored, its manifest entry made.

#include <filesystem>
#include <vector>

#include "tavra/base/io_error.hpp"
#include "tavra/chunker.hpp"
#include "tavra/manifest.hpp"
#include "tavra/op_handle.hpp"
#include "tavra/store.hpp"

namespace tavra {

// One file: reads `file` through a 1 MiB buffer, chunks it, stores each chunk and returns its
// entry with the path relative to `dir`, "/"-joined. Each chunk fails with "operation
// cancelled" when op is cancelled, else it is stored (written while the chunker hands out its
// bytes when the worker's last chunk was new) and recorded. The path is checked after the
// chunks are stored: a name that is not UTF-8 fails with "non-UTF-8 path: {}" (full path, lossy).
IoResult<FileEntry> chunk_file(const Store& store, const std::filesystem::path& dir,
                               const std::filesystem::path& file, const Chunker& chunker,
                               OpHandle& op);

// Records a stored chunk: appends its ChunkRef to `chunks` and adds its length to op.done.
IoStatus record_chunk(const Chunk& chunk, std::vector<ChunkRef>& chunks, OpHandle& op);

}  // namespace tavra
