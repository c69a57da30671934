#pragma once
// Writing files: the one loop that every writer of the library uses, and the process setting
// that lets a write over the file-size limit fail instead of killing the process.

#include <cstddef>
#include <cstdint>
#include <span>

#include "tavra/base/io_error.hpp"

namespace tavra {

// Writes all of `data` to `fd`, at most `piece` bytes per call, repeating interrupted and
// partial writes. A write that accepts nothing ends it with kind write_zero and "failed to
// write whole buffer"; any other failure is the system's error. Blocks on the file system.
// Thread-safe (for distinct descriptors).
IoStatus write_all(int fd, std::span<const std::uint8_t> data, std::size_t piece = SIZE_MAX);

// Makes a write past the file-size limit (RLIMIT_FSIZE) fail with "File too large" instead
// of killing the process with SIGXFSZ: when that signal still has its default action, it gets
// a handler that does nothing (caught rather than ignored, so that programs started from this
// process get the default action back). A handler the program installed itself is left alone.
// Called by Store::open and by the settings writers; cheap enough to call again. Thread-safe.
void keep_file_size_signal_from_killing();

}  // namespace tavra
