/*
 * Writes a whole buffer in calls of at most `piece` bytes each, continuing after each short write.
 */
#include "tavra/base/file_write.hpp"

#include <algorithm>

#include "tavra/base/file_system.hpp"

namespace tavra {

IoStatus write_all(int fd, std::span<const std::uint8_t> data, std::size_t piece) {
  std::size_t done = 0;
  while (done < data.size()) {
    auto n = write_some(fd, data.subspan(done, std::min(data.size() - done, piece)));
    if (!n) return fail(std::move(n.error()));
    // A zero-byte write with bytes still left would make no progress and loop forever, so it is
    // reported as write_zero.
    if (*n == 0) return fail(io_error(ErrorKind::write_zero, "failed to write whole buffer"));
    done += *n;
  }
  return {};
}

}  // namespace tavra
