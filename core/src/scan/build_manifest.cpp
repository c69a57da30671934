#include <tbb/parallel_for.h>
#include <tbb/partitioner.h>
#include <tbb/task_arena.h>

#include <algorithm>
#include <atomic>
#include <exception>
#include <numeric>

#include "scan_workspace.hpp"
#include "tavra/base/file_system.hpp"
#include "tavra/base/first_error.hpp"
#include "tavra/scan.hpp"

namespace tavra {

namespace fs = std::filesystem;

IoResult<BuildSummary> build_manifest(const Store& store, const fs::path& dir, const Chunker& chunker,
                                      OpHandle& op) {
  // Until the manifest is saved, a prune would see this scan's new chunks as unreferenced.
  auto held = store.lock_shared();
  if (!held) return fail(std::move(held.error()));
  SkippedEntries skipped;
  auto files = walk_files(dir, &skipped);
  if (!files) return fail(files.error());
  const std::size_t n = files->size();

  // Sizes first, so that progress has its whole total before any chunk is cut.
  std::vector<std::uint64_t> sizes(n);
  std::uint64_t total = 0;
  for (std::size_t i = 0; i < n; ++i) {
    auto info = file_info(path_text((*files)[i]));
    if (!info) return fail(std::move(info.error()));
    sizes[i] = info->size;
    total += sizes[i];
  }
  op.start_phase(total);

  // Largest files first, so that a big file does not start last and run on alone.
  std::vector<std::size_t> order(n);
  std::iota(order.begin(), order.end(), std::size_t{0});
  std::stable_sort(order.begin(), order.end(), [&](std::size_t a, std::size_t b) { return sizes[a] > sizes[b]; });

  const int workers = static_cast<int>(std::min<std::size_t>(
      static_cast<std::size_t>(std::max(1, tbb::this_task_arena::max_concurrency())), std::max<std::size_t>(n, 1)));
  // One buffer per worker: enough to keep every free worker on a big file's chunks.
  ChunkLender lender(static_cast<std::size_t>(std::max(1, tbb::this_task_arena::max_concurrency())));

  std::vector<FileEntry> entries(n);
  std::atomic<std::size_t> next{0};
  FirstError failure;  // the first failure wins; later ones are dropped
  // Each worker takes the next file until none is left or a failure is known; a file under
  // way always runs to its end.
  auto worker = [&](int) {
    ScanWorkspace workspace;
    workspace.lender = &lender;
    while (!failure.failed()) {
      const std::size_t k = next.fetch_add(1);
      if (k >= n) return;
      const std::size_t i = order[k];
      auto entry = chunk_file_in(store, dir, (*files)[i], chunker, workspace, op, sizes[i]);
      if (!entry) {
        failure.record(std::move(entry.error()));
        return;
      }
      entries[i] = std::move(*entry);
    }
  };
  try {
    tbb::parallel_for(0, workers, worker, tbb::simple_partitioner());
  } catch (const std::exception& e) {
    failure.record(io_other(std::string("scan pool: ") + e.what()));
  }
  if (failure.failed()) return fail(*failure.take());

  BuildSummary summary;
  summary.files = n;
  summary.skipped_links = skipped.links;
  summary.skipped_hidden = skipped.hidden;
  for (const auto& entry : entries) {
    summary.chunks += entry.chunks.size();
    for (const auto& c : entry.chunks) summary.bytes += c.len;
  }
  std::sort(entries.begin(), entries.end(), [](const FileEntry& a, const FileEntry& b) { return a.path < b.path; });

  auto id = store.save_manifest(entries);
  if (!id) return fail(id.error());
  summary.id = *id;
  return summary;
}

}  // namespace tavra
