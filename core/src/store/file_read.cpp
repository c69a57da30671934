#include "tavra/file_read.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>

namespace tavra {

namespace {

// Large single reads are slower than a run of 1 MiB ones on common kernels.
constexpr std::size_t kIoPiece = 1 << 20;

}  // namespace

IoResult<std::vector<std::uint8_t>> read_whole_file(const std::filesystem::path& p) {
  const int fd = ::open(p.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return fail(io_from_errno(errno));
  struct stat st;
  if (::fstat(fd, &st) != 0) {
    const int err = errno;
    ::close(fd);
    return fail(io_from_errno(err));
  }
  std::vector<std::uint8_t> data(static_cast<std::size_t>(st.st_size));
  std::size_t got = 0;
  while (true) {
    // Read into the sized buffer; past its end only a small probe, so a file of the size
    // stat gave costs one allocation and one copy.
    std::uint8_t probe[4096];
    const bool full = got == data.size();
    std::uint8_t* into = full ? probe : data.data() + got;
    const std::size_t room = full ? sizeof probe : std::min<std::size_t>(data.size() - got, kIoPiece);
    const ssize_t n = ::read(fd, into, room);
    if (n < 0) {
      if (errno == EINTR) continue;
      const int err = errno;
      ::close(fd);
      return fail(io_from_errno(err));
    }
    if (n == 0) break;
    if (full) {
      data.insert(data.end(), probe, probe + n);  // the file grew since stat
    }
    got += static_cast<std::size_t>(n);
  }
  ::close(fd);
  data.resize(got);
  return data;
}

}  // namespace tavra
