#pragma once
// What one scan worker keeps from file to file: the read buffer in front of each file and the
// chunker's working buffer, allocated and paged in once per worker instead of once per file.

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <mutex>
#include <vector>

#include "tavra/chunker.hpp"
#include "chunk_file.hpp"

namespace tavra {

// Buffers lent to the chunks of a large file, which other workers hash and store while the
// file's own worker cuts on: shared by a scan's workers, at most `limit` out at once, so the
// memory a scan holds stays bounded however many chunks wait. Safe from any thread.
class ChunkLender {
 public:
  explicit ChunkLender(std::size_t limit) : limit_(limit) {}
  // A buffer to keep until give_back, or none while `limit` are out.
  std::unique_ptr<ChunkBuffer> take();
  void give_back(std::unique_ptr<ChunkBuffer> buffer);

 private:
  std::mutex mutex_;
  std::vector<std::unique_ptr<ChunkBuffer>> free_;
  std::size_t out_ = 0;
  std::size_t limit_;
};

struct ScanWorkspace {
  ChunkBuffer read_buffer;
  ChunkBuffer chunk_buffer;
  // The last chunk this worker met was new to the store, so the next one likely is too: its
  // bytes are written to a temporary object while they are in the cache, before its id is
  // known. A chunk that turns out present costs one file written for nothing.
  bool write_ahead = false;
  // The scan's lender; none means every file is chunked on its worker alone.
  ChunkLender* lender = nullptr;
};

// Files at least this large are cut on their worker while their chunks are hashed and stored
// by whichever workers are free: one big file would otherwise run on alone after the rest.
inline constexpr std::uint64_t kSplitFileSize = std::uint64_t{32} << 20;

// chunk_file, with the buffers taken from `workspace`; `size` is the file's size as listed
// (a guide only: the file is read to its end whatever it holds by then).
IoResult<FileEntry> chunk_file_in(const Store& store, const std::filesystem::path& dir,
                                  const std::filesystem::path& file, const Chunker& chunker,
                                  ScanWorkspace& workspace, OpHandle& op, std::uint64_t size = 0);

}  // namespace tavra
