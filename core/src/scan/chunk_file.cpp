#include <tbb/task_arena.h>
#include <tbb/task_group.h>

#include <cstring>
#include <deque>
#include <optional>

#include "file_reader.hpp"
#include "scan_workspace.hpp"
#include "tavra/base/file_system.hpp"
#include "tavra/base/first_error.hpp"
#include "tavra/base/utf8.hpp"
#include "tavra/scan.hpp"

namespace tavra {

namespace fs = std::filesystem;

namespace {

constexpr std::size_t kReadBuffer = 1 << 20;
constexpr std::size_t kMaxManifestPath = 65535;

// The entry's path: the part below `dir`, each component as UTF-8, joined with "/".
IoResult<std::string> relative_entry_path(const fs::path& dir, const fs::path& file) {
  const fs::path rel = file.lexically_relative(dir);
  std::string joined;
  for (const auto& component : rel) {
    auto text = path_component_to_str(component);
    if (!text) return fail_other("non-UTF-8 path: " + utf8_lossy(file.native()));
    if (!joined.empty()) joined += '/';
    joined += *text;
  }
  // Names this platform allows but a manifest cannot carry (a backslash or colon, say) would
  // give a build that no reader accepts; refuse them here rather than save it.
  if (!is_safe_manifest_path(joined)) return fail_other("unsafe path in manifest: " + joined);
  if (joined.size() > kMaxManifestPath) return fail_other("path too long for a manifest: " + joined);
  return joined;
}

// Hashes one chunk and stores it unless present; its ref goes to `slot`.
IoStatus store_whole(const Store& store, std::span<const std::uint8_t> data, ChunkRef& slot, OpHandle& op) {
  if (op.cancelled()) return fail(operation_cancelled());
  const ContentId id = content_id_of(data);
  if (!store.has_chunk(id)) {
    auto object = store.begin_chunk();
    if (!object) return fail(std::move(object.error()));
    if (auto ok = object->write(data); !ok) return ok;
    if (auto ok = object->commit(id); !ok) return ok;
  }
  slot = ChunkRef{id, static_cast<std::uint32_t>(data.size())};
  op.advance(data.size());
  return {};
}

// A large file: this worker only cuts, and each chunk's bytes go in a lent buffer to a task
// that any free worker may run; with no buffer free, the cutter hashes and stores the chunk
// itself. The first failing chunk in file order decides the error, as when one worker runs
// the whole file.
IoStatus chunk_split(const Store& store, BufferedFileReader& reader, const Chunker& chunker,
                     ScanWorkspace& workspace, std::vector<ChunkRef>& chunks, OpHandle& op) {
  ChunkLender& lender = *workspace.lender;
  std::deque<ChunkRef> refs;  // stays put as it grows, so tasks can fill their slots
  FirstError failure;
  IoStatus cut;
  // This runs inside the scan's parallel_for: while waiting, the thread must take only this
  // file's chunk tasks, not another iteration of that loop (a whole worker's run of files,
  // which this file would then wait behind).
  tbb::this_task_arena::isolate([&] {
    // Declared after all its tasks use, so it is waited for (also when unwinding) before they go.
    tbb::task_group tasks;
    const auto on_cut = [&](const Chunk& c) -> IoStatus {
      if (failure.failed()) return fail(operation_cancelled());  // only the recorded failure is returned
      const std::size_t at = refs.size();
      ChunkRef& slot = refs.emplace_back();
      if (op.cancelled()) {
        failure.record(operation_cancelled(), at);
        return fail(operation_cancelled());
      }
      std::unique_ptr<ChunkBuffer> lent = lender.take();
      if (!lent) {
        if (auto ok = store_whole(store, c.data, slot, op); !ok) {
          failure.record(std::move(ok.error()), at);
          return fail(operation_cancelled());
        }
        return {};
      }
      const std::span<std::uint8_t> copy = lent->get(c.data.size()).first(c.data.size());
      std::memcpy(copy.data(), c.data.data(), copy.size());
      ChunkBuffer* held = lent.release();
      tasks.run([&store, &op, &failure, &lender, &slot, held, copy, at] {
        std::unique_ptr<ChunkBuffer> buffer(held);
        if (!failure.failed()) {
          if (auto ok = store_whole(store, copy, slot, op); !ok) failure.record(std::move(ok.error()), at);
        }
        lender.give_back(std::move(buffer));
      });
      return {};
    };
    cut = chunker.cut_with(reader, on_cut, workspace.chunk_buffer);
    tasks.wait();
  });
  if (failure.failed()) return fail(*failure.take());
  if (!cut) return cut;
  chunks.assign(refs.begin(), refs.end());
  return {};
}

}  // namespace

std::optional<std::string> path_component_to_str(const fs::path& component) {
  if (!is_valid_utf8(component.native())) return std::nullopt;
  return component.native();
}

IoStatus record_chunk(const Chunk& chunk, std::vector<ChunkRef>& chunks, OpHandle& op) {
  chunks.push_back(ChunkRef{chunk.id, static_cast<std::uint32_t>(chunk.data.size())});
  op.advance(chunk.data.size());
  return {};
}

IoResult<FileEntry> chunk_file(const Store& store, const fs::path& dir, const fs::path& file,
                               const Chunker& chunker, OpHandle& op) {
  ScanWorkspace workspace;
  return chunk_file_in(store, dir, file, chunker, workspace, op);
}

IoResult<FileEntry> chunk_file_in(const Store& store, const fs::path& dir, const fs::path& file,
                                  const Chunker& chunker, ScanWorkspace& workspace, OpHandle& op,
                                  std::uint64_t size) {
  // Other processes may go on reading, writing or deleting the file meanwhile.
  auto fd = open_for_reading(path_text(file), true);
  if (!fd) return fail(std::move(fd.error()));

  BufferedFileReader reader(*fd, workspace.read_buffer.get(kReadBuffer).first(kReadBuffer));
  FileEntry entry;
  if (workspace.lender != nullptr && size >= kSplitFileSize) {
    if (auto ok = chunk_split(store, reader, chunker, workspace, entry.chunks, op); !ok) return fail(ok.error());
    auto path = relative_entry_path(dir, file);
    if (!path) return fail(path.error());
    entry.path = std::move(*path);
    return entry;
  }
  std::optional<PendingObject> pending;  // the current chunk, written ahead
  std::uint64_t written = 0;
  const auto on_piece = [&](std::span<const std::uint8_t> run) -> IoStatus {
    if (!workspace.write_ahead) return {};
    if (!pending) {
      auto begun = store.begin_chunk();
      if (!begun) return fail(std::move(begun.error()));
      pending.emplace(std::move(*begun));
      written = 0;
    }
    written += run.size();
    return pending->write(run);
  };
  const auto on_whole = [&](const Chunk& c) -> IoStatus {
    if (!pending) {
      if (op.cancelled()) return fail(operation_cancelled());
      auto put = store.put_chunk(c.id, c.data);
      if (!put) return fail(put.error());
      workspace.write_ahead = *put;
      return record_chunk(c, entry.chunks, op);
    }
    std::optional<PendingObject> object = std::move(pending);
    pending.reset();
    if (op.cancelled()) return fail(operation_cancelled());
    workspace.write_ahead = !store.has_chunk(c.id);
    if (workspace.write_ahead) {
      if (auto ok = object->write(c.data.subspan(written)); !ok) return ok;
      if (auto ok = object->commit(c.id); !ok) return ok;
    }
    return record_chunk(c, entry.chunks, op);  // a present chunk's file goes with `object`
  };
  auto chunked = chunker.chunk_pieces(reader, on_piece, on_whole, workspace.chunk_buffer);
  if (!chunked) return fail(chunked.error());

  // Only now is the name checked, so a refused file's chunks are already stored.
  auto path = relative_entry_path(dir, file);
  if (!path) return fail(path.error());
  entry.path = std::move(*path);
  return entry;
}

std::unique_ptr<ChunkBuffer> ChunkLender::take() {
  std::lock_guard lock(mutex_);
  if (out_ >= limit_) return nullptr;
  ++out_;
  if (free_.empty()) return std::make_unique<ChunkBuffer>();
  std::unique_ptr<ChunkBuffer> buffer = std::move(free_.back());
  free_.pop_back();
  return buffer;
}

void ChunkLender::give_back(std::unique_ptr<ChunkBuffer> buffer) {
  std::lock_guard lock(mutex_);
  --out_;
  free_.push_back(std::move(buffer));
}

}  // namespace tavra
