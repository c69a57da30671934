#pragma once
// Writing files: the one loop that every writer of the library uses, and the process setting
// that lets a write over the file-size limit fail instead of killing the process.

#include <cstddef>
#include <cstdint>
#include <span>

#include "tavra/base/io_error.hpp"

namespace tavra {

// The piece size for writes into new files, which cost the kernel more per byte the larger
// each call is: with large page-cache folios a call of 1 MiB asks for big, contiguous pages,
// which a busy machine must first make by compaction. Eight writers of 4 GiB spent 1.2 s of
// system time in 128 KiB calls against 1.7-4.9 s in 1 MiB ones here.
inline constexpr std::size_t kNewFilePiece = 128 << 10;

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
