#pragma once
// Folder scan: turns a local folder into stored chunks plus a stored, path-sorted manifest.

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "tavra/base/content_id.hpp"
#include "tavra/base/io_error.hpp"
#include "tavra/chunker.hpp"
#include "tavra/manifest.hpp"
#include "tavra/op_handle.hpp"
#include "tavra/store.hpp"

namespace tavra {

// A plain value: safe to read from several threads at once, not to change while shared.
struct BuildSummary {
  ContentId id;              // the saved manifest's id: the build id
  std::uint64_t files = 0;   // file entries in the manifest
  std::uint64_t bytes = 0;   // sum of all chunk lengths (the bytes read)
  std::uint64_t chunks = 0;  // chunk references; a repeated chunk counts each time
  std::uint64_t skipped_links = 0;   // symbolic links left out (walk_files)
  std::uint64_t skipped_hidden = 0;  // hidden files and folders left out (walk_files)
};

// What a walk left out: entries it saw and did not list. Plain value.
struct SkippedEntries {
  std::uint64_t links = 0;   // symbolic links
  std::uint64_t hidden = 0;  // names starting with ".", files and folders alike (one each)
};

// Every regular file below `dir` as a full path (dir joined with the relative path), sorted
// by path bytes. Names starting with "." are skipped at any depth (hidden folders are not
// entered); symbolic links are neither followed nor listed; other non-regular entries
// (fifos, sockets, devices) are not listed. Built on walk_folder (folder_walk.hpp): an entry
// removed meanwhile is not listed, a folder swapped for a link is never entered. A folder
// that cannot be opened or read fails with the system's error. When `skipped` is given, the
// links and hidden names met are counted into it (entries inside a hidden folder are not met).
IoResult<std::vector<std::filesystem::path>> walk_files(const std::filesystem::path& dir,
                                                        SkippedEntries* skipped = nullptr);

// Scans `dir` into `store`: lists its files, sums their sizes into op (done = 0, then
// total = sum), chunks the files on the shared pool (each worker takes the next file, largest
// first, and hands a big file's chunks to free workers), stores new chunks,
// and saves the manifest sorted by path bytes. On failure the first error is returned, chunks
// stored so far stay and no manifest is saved. Cancel gives operation_cancelled().
IoResult<BuildSummary> build_manifest(const Store& store, const std::filesystem::path& dir,
                                      const Chunker& chunker, OpHandle& op);

// One path component as UTF-8 text; nothing when its bytes are not valid UTF-8.
std::optional<std::string> path_component_to_str(const std::filesystem::path& component);

}  // namespace tavra
