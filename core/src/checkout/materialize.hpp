#pragma once
// Writing a build's files below a swap folder, and the cheap check for repeated paths
// made before anything is written.

#include <filesystem>
#include <optional>
#include <span>
#include <string>

#include "tavra/base/io_error.hpp"
#include "tavra/manifest.hpp"
#include "tavra/op_handle.hpp"
#include "tavra/store.hpp"

namespace tavra {

// Writes every entry below `swap_folder` (made when missing) on the shared pool, one task per
// file. Sets op's phase to the sum of all chunk lengths and advances it per written chunk.
// After a failure no further file starts; one failure is returned and partly written files
// stay. Refuses, before writing anything, a list that repeats a path exactly or uses one path
// both as a file and as a folder (repeated_path_error). Every file is created new and every
// folder walked into without following links: a name that the folder already holds as a file
// fails with "manifest names one file twice: {}" (the entry's path). The system's failures,
// a link in the way among them, say where: "checkout folder {path}: {system's text}".
IoStatus materialize_files(const Store& store, const std::filesystem::path& swap_folder,
                           std::span<const FileEntry> files, OpHandle& op);

// Writes one entry below `swap_folder` (creating its folders), chunk by chunk through a 1 MiB
// buffer, testing op.cancel before each chunk, with the rules of materialize_files. A failure
// leaves the partial file in place.
IoStatus materialize_file(const Store& store, const std::filesystem::path& swap_folder, const FileEntry& entry,
                          OpHandle& op);

// The first entry whose path repeats an earlier one byte for byte, or an entry naming the
// marker file at the top: the message "manifest names one file twice: {}". Else the first
// path that one entry names as a file and another as a folder above it ("a/b" and "a/b/c"),
// the marker file included: "manifest path is both a file and a folder: {}". None when every
// path is distinct. Names differing in letter case are distinct here; on a file system that
// ignores case the writing step refuses them.
std::optional<std::string> repeated_path_error(std::span<const FileEntry> files);

}  // namespace tavra
