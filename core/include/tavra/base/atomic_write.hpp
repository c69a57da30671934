#pragma once
// Saving a whole file so that nobody, this process or another, ever reads it half written.

#include <cstdint>
#include <span>
#include <string>

#include "tavra/base/io_error.hpp"

namespace tavra {

// Replaces the file at `path` with `bytes`: they go to the new file `temporary` (created with
// `mode`, or truncated if a leftover has that name; it must be on the file system of `path`,
// best in the same folder), which is then renamed over `path`. A new file each time, so
// `mode` is the saved file's mode whatever the old one had, and a link at `path` is replaced,
// not followed. Not flushed: it returns once the kernel has the bytes. On any failure the
// temporary file is removed and `path` is as it was. Fails with the system's error (a write
// that accepts nothing as write_all's). Blocks on the file system; thread-safe for distinct
// temporary paths.
IoStatus write_file_atomically(const std::string& path, std::span<const std::uint8_t> bytes,
                               const std::string& temporary, unsigned mode);

}  // namespace tavra
