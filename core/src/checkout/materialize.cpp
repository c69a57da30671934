// Writing a build's files into the swap folder on the shared pool: one task per file,
// each file written by one worker from its first chunk to its last.

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <numeric>
#include <optional>
#include <string>
#include <vector>

#include <oneapi/tbb/blocked_range.h>
#include <oneapi/tbb/enumerable_thread_specific.h>
#include <oneapi/tbb/parallel_for.h>
#include <oneapi/tbb/partitioner.h>

#include "chunk_reader.hpp"
#include "file_writer.hpp"
#include "swap_folder.hpp"
#include "tavra/base/file_system.hpp"
#include "tavra/base/first_error.hpp"
#include "tavra/base/utf8.hpp"
#include "tavra/checkout.hpp"

namespace tavra {

namespace fs = std::filesystem;

namespace {

constexpr std::size_t kWriteBuffer = 1 << 20;

std::uint64_t file_bytes(const FileEntry& e) {
  std::uint64_t n = 0;
  for (const ChunkRef& c : e.chunks) n += c.len;
  return n;
}

// The system's failures say which file or folder below the swap folder they were met at; the
// reader's own failures ("chunk {}: ...", "corrupt chunk object {}") name the store's object.
IoStatus write_file(ChunkReader& reader, const DirHandle& swap_folder, const fs::path& swap_path,
                    const FileEntry& entry, OpHandle& op) {
  // Parsed manifests are safe already; a list built by hand must not lead outside either.
  if (!is_safe_manifest_path(entry.path)) return fail_other("unsafe path in manifest: " + entry.path);
  const std::string_view path = entry.path;
  auto here = [&](std::string_view rel, IoError err) {
    return in_checkout_folder(utf8_lossy((swap_path / rel).native()), std::move(err));
  };
  const std::size_t slash = path.rfind('/');
  std::optional<DirHandle> parent;
  if (slash != std::string_view::npos) {
    auto made = swap_folder.make_path(path.substr(0, slash));
    if (!made) return fail(here(path.substr(0, slash), std::move(made.error())));
    parent = std::move(*made);
  }
  const DirHandle& dir = parent ? *parent : swap_folder;
  const std::string name(path.substr(slash == std::string_view::npos ? 0 : slash + 1));
  auto file = FileWriter::create_new_at(dir, name, kWriteBuffer);
  if (!file) return fail(here(path, name_taken_error(dir, name, entry.path, std::move(file.error()))));
  for (const ChunkRef& ref : entry.chunks) {
    if (op.cancelled()) return fail(fetch_cancelled());
    auto written = reader.copy_to(ref.id, *file);
    // Only the writer's failures carry the system's code: the reader words its own.
    if (!written) return fail(here(path, std::move(written.error())));
    if (*written != ref.len) {
      return fail_other("chunk " + id_to_hex(ref.id) + " has " + std::to_string(*written) +
                        " bytes, the manifest says " + std::to_string(ref.len));
    }
    op.advance(ref.len);
  }
  if (auto ok = file->finish(); !ok) return fail(here(path, std::move(ok.error())));
  return {};
}

// The swap folder given by path to the public calls: made when missing, then held open.
IoResult<DirHandle> open_swap_folder(const fs::path& swap_folder) {
  if (auto ok = make_folders(path_text(swap_folder)); !ok) {
    return fail(in_checkout_folder(utf8_lossy(swap_folder.native()), std::move(ok.error())));
  }
  auto dir = DirHandle::open(swap_folder);
  if (!dir) return fail(in_checkout_folder(utf8_lossy(swap_folder.native()), std::move(dir.error())));
  return dir;
}

}  // namespace

IoError name_taken_error(const DirHandle& dir, const std::string& name, const std::string& shown, IoError err) {
  if (err.os_code != EEXIST) return err;
  auto info = dir.entry_info(name);
  if (!info) return err;
  if (info->kind == EntryKind::file) return io_other("manifest names one file twice: " + shown);
  if (info->kind == EntryKind::folder) return io_from_errno(EISDIR);
  return err;
}

IoStatus materialize_file(const Store& store, const fs::path& swap_folder, const FileEntry& entry, OpHandle& op) {
  auto dir = open_swap_folder(swap_folder);
  if (!dir) return fail(dir.error());
  ChunkReader reader(store);
  return write_file(reader, *dir, swap_folder, entry, op);
}

IoStatus materialize_files(const Store& store, const fs::path& swap_folder, std::span<const FileEntry> files,
                           OpHandle& op) {
  if (auto repeated = repeated_path_error(files)) return fail_other(std::move(*repeated));
  auto dir = open_swap_folder(swap_folder);
  if (!dir) return fail(dir.error());
  return materialize_into(store, *dir, swap_folder, files, op);
}

IoStatus materialize_into(const Store& store, const DirHandle& swap_folder, const fs::path& swap_path,
                          std::span<const FileEntry> files, OpHandle& op) {
  std::uint64_t total = 0;
  std::vector<std::uint64_t> sizes(files.size());
  for (std::size_t i = 0; i < files.size(); ++i) {
    sizes[i] = file_bytes(files[i]);
    total += sizes[i];
  }
  op.start_phase(total);

  // Largest first, so that a big file does not start last and run alone at the end.
  std::vector<std::size_t> order(files.size());
  std::iota(order.begin(), order.end(), std::size_t{0});
  std::stable_sort(order.begin(), order.end(), [&](std::size_t a, std::size_t b) { return sizes[a] > sizes[b]; });

  // One copy buffer per pool worker, for this call only.
  tbb::enumerable_thread_specific<ChunkReader> readers(store);
  std::atomic<std::size_t> next{0};
  FirstError first_error;
  auto record = [&](IoError err) { first_error.record(std::move(err)); };

  try {
    tbb::parallel_for(
        tbb::blocked_range<std::size_t>(0, order.size(), 1),
        [&](const tbb::blocked_range<std::size_t>& range) {
          for (std::size_t k = range.begin(); k != range.end(); ++k) {
            if (first_error.failed()) return;
            // Each task takes the next file in size order, whichever task of the range it is.
            const FileEntry& entry = files[order[next.fetch_add(1)]];
            try {
              if (auto ok = write_file(readers.local(), swap_folder, swap_path, entry, op); !ok) record(ok.error());
            } catch (const std::exception& e) {
              record(io_other(std::string("checkout worker failed: ") + e.what()));
            }
          }
        },
        tbb::simple_partitioner());
  } catch (const std::exception& e) {
    record(io_other(std::string("checkout pool failed: ") + e.what()));
  }
  if (auto err = first_error.take()) return fail(std::move(*err));
  return {};
}

}  // namespace tavra
