#include "tavra/base/file_read.hpp"

#include <algorithm>

#include "tavra/base/file_system.hpp"

namespace tavra {

namespace {

// Large single reads are slower than a run of 1 MiB ones on common kernels.
constexpr std::size_t kIoPiece = 1 << 20;

}  // namespace

IoResult<std::vector<std::uint8_t>> read_whole_file(const std::filesystem::path& p) {
  auto fd = open_for_reading(path_text(p));
  if (!fd) return fail(std::move(fd.error()));
  auto info = file_info(*fd);
  if (!info) return fail(std::move(info.error()));
  std::vector<std::uint8_t> data(static_cast<std::size_t>(info->size));
  std::size_t got = 0;
  while (true) {
    // Read into the sized buffer; past its end only a small probe, so a file of the size
    // stat gave costs one allocation and one copy.
    std::uint8_t probe[4096];
    const bool full = got == data.size();
    std::uint8_t* into = full ? probe : data.data() + got;
    const std::size_t room = full ? sizeof probe : std::min<std::size_t>(data.size() - got, kIoPiece);
    auto n = read_some(*fd, {into, room});
    if (!n) return fail(std::move(n.error()));
    if (*n == 0) break;
    if (full) {
      data.insert(data.end(), probe, probe + *n);  // the file grew since stat
    }
    got += *n;
  }
  data.resize(got);
  return data;
}

}  // namespace tavra
