#include <optional>

#include "file_reader.hpp"
#include "scan_workspace.hpp"
#include "tavra/base/file_system.hpp"
#include "tavra/scan.hpp"
#include "tavra/utf8.hpp"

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
                                  const Chunker& chunker, ScanWorkspace& workspace, OpHandle& op) {
  // Other processes may go on reading, writing or deleting the file meanwhile.
  auto fd = open_for_reading(path_text(file), true);
  if (!fd) return fail(std::move(fd.error()));

  BufferedFileReader reader(*fd, workspace.read_buffer.get(kReadBuffer).first(kReadBuffer));
  FileEntry entry;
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
      if (op.cancelled()) return fail(io_error(ErrorKind::cancelled, "operation cancelled"));
      auto put = store.put_chunk(c.id, c.data);
      if (!put) return fail(put.error());
      workspace.write_ahead = *put;
      return record_chunk(c, entry.chunks, op);
    }
    std::optional<PendingObject> object = std::move(pending);
    pending.reset();
    if (op.cancelled()) return fail(io_error(ErrorKind::cancelled, "operation cancelled"));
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

}  // namespace tavra
