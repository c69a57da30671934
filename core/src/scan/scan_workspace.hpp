#pragma once
// What one scan worker keeps from file to file: the read buffer in front of each file and the
// chunker's working buffer, allocated and paged in once per worker instead of once per file.

#include <filesystem>

#include "tavra/chunker.hpp"
#include "chunk_file.hpp"

namespace tavra {

struct ScanWorkspace {
  ChunkBuffer read_buffer;
  ChunkBuffer chunk_buffer;
  // The last chunk this worker met was new to the store, so the next one likely is too: its
  // bytes are written to a temporary object while they are in the cache, before its id is
  // known. A chunk that turns out present costs one file written for nothing.
  bool write_ahead = false;
};

// chunk_file, with the buffers taken from `workspace`.
IoResult<FileEntry> chunk_file_in(const Store& store, const std::filesystem::path& dir,
                                  const std::filesystem::path& file, const Chunker& chunker,
                                  ScanWorkspace& workspace, OpHandle& op);

}  // namespace tavra
