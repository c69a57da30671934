#pragma once
// The library's one way to the file system: every open, read, write, replace, listing, stat,
// lock and cache hint of the core goes through these calls (and the folder handle of
// dir_handle.hpp), so that another system's build replaces one file; what is built on them
// (write_all, FileLock, write_file_atomically) makes no system calls of its own. Paths are
// UTF-8 text; on this system that is the name's bytes as they are. Every call blocks on the
// file system, fails with the system's error (kind from errno, "... (os error N)") and is
// thread-safe.

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <span>
#include <string>

#include "tavra/base/io_error.hpp"
#include "tavra/base/unique_fd.hpp"

namespace tavra {

// The text a path is handed to these calls as.
inline const std::string& path_text(const std::filesystem::path& path) { return path.native(); }

enum class EntryKind { unknown, file, folder, link, other };

struct FileInfo {
  EntryKind kind = EntryKind::other;
  std::uint64_t size = 0;
  std::int64_t modified_ns = 0;  // last change of the content, nanoseconds since 1970
};

// Opens an existing file for reading. With `sequential` the system is told the file will be
// read front to back once.
IoResult<UniqueFd> open_for_reading(const std::string& path, bool sequential = false);
// Creates or truncates a file for writing; `mode` applies only when it is created.
IoResult<UniqueFd> open_for_writing(const std::string& path, unsigned mode);
// Opens a lock file for locking, creating it when missing and never through a link.
IoResult<UniqueFd> open_lock_file(const std::string& path);
// A new file without a name in `folder`, open for writing (`mode` as it is created), which
// disappears with its descriptor unless link_unnamed_file names it; none (an empty UniqueFd)
// where the system cannot make such a file or could not name it later.
UniqueFd open_unnamed_file(const std::string& folder, unsigned mode);
// Gives the unnamed file `fd` the name `path`; a name already there fails with "File exists"
// (os_code EEXIST) and is left as it is.
IoStatus link_unnamed_file(const UniqueFd& fd, const std::string& path);

// "<pid>-<n>", n counting up in this process: a name part for temporary files that no other
// call, and no other process running at the same time, gets.
std::string unique_temporary_name();

// One read of at most buf.size() bytes; 0 at the end. Interrupted reads are repeated.
IoResult<std::size_t> read_some(const UniqueFd& fd, std::span<std::uint8_t> buf);
// One write of at most data.size() bytes; how many were taken. Interrupted writes are repeated.
IoResult<std::size_t> write_some(int fd, std::span<const std::uint8_t> data);
// The open file's metadata.
IoResult<FileInfo> file_info(const UniqueFd& fd);
// The metadata at `path`; with `follow_link` false a link's own.
IoResult<FileInfo> file_info(const std::string& path, bool follow_link = true);
// Whether the metadata at `path` can be read, links followed.
inline bool metadata_readable(const std::filesystem::path& path) { return file_info(path_text(path)).has_value(); }

// Renames `from` to `to`, replacing a file (or an empty folder) there.
IoStatus replace_file(const std::string& from, const std::string& to);
// Swaps the two names, both of which must exist. Fails where the file system cannot.
IoStatus exchange_names(const std::string& a, const std::string& b);
// Renames `from` to `to` only while nothing is at `to`: anything there fails with "File
// exists" (os_code EEXIST) and stays. Where the file system cannot promise that, a plain
// rename, which puts a folder only in place of an empty folder.
IoStatus rename_no_replace(const std::string& from, const std::string& to);
// Removes the file (or link) at `path`.
IoStatus remove_file(const std::string& path);
// Makes the folder, which must not exist yet.
IoStatus make_folder(const std::string& path);
// Makes the folder and every missing parent; an existing folder is fine.
IoStatus make_folders(const std::string& path);

enum class LockMode { shared, exclusive };
// Takes an advisory lock on the open file (released when the descriptor is closed). With
// `wait` it blocks until granted; without, false when another holder excludes it.
IoResult<bool> lock_file(const UniqueFd& fd, LockMode mode, bool wait);

}  // namespace tavra
