#include "tavra/base/atomic_write.hpp"

#include "tavra/base/file_system.hpp"
#include "tavra/base/file_write.hpp"

namespace tavra {

IoStatus write_file_atomically(const std::string& path, std::span<const std::uint8_t> bytes,
                               const std::string& temporary, unsigned mode) {
  // Never truncated and rewritten in place: a program killed part way through, or a full disk,
  // would leave a short file that the next reader (another process may read it at any time)
  // takes for the whole. The rename swaps the names in one step: a reader finds the old file or
  // the new one. No flush before it, so a save never waits on the disk: a power cut within the
  // kernel's write-back delay can lose the newest save, and where the file system does not
  // write a renamed-over file's data first (ext4 does), leave the file empty.
  auto fd = open_for_writing(temporary, mode);
  if (!fd) return fail(std::move(fd.error()));
  IoStatus ok = write_all(fd->get(), bytes, kNewFilePiece);
  if (ok) ok = fd->close();
  if (ok) ok = replace_file(temporary, path);
  if (!ok) {
    fd->reset();
    (void)remove_file(temporary);
  }
  return ok;
}

}  // namespace tavra
