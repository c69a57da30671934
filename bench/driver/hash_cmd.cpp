// tavra-bench hash FILE...: the library's BLAKE3 over each file, printed like
// b3sum ("<64 hex>  <path>"), so the two can be compared and timed on the same bytes.

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <memory>
#include <string>

#include "commands.hpp"
#include "tavra/blake3.hpp"

namespace tavra::bench {
namespace {

// Big enough that per-read costs vanish, small enough to stay in L2 between
// the copy out of the page cache and the hash.
constexpr std::size_t kReadBlock = std::size_t{256} << 10;

// The file's digest, or errno on failure.
int hash_file(const std::string& path, std::uint8_t* buf, Blake3Digest& out) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return errno;
  ::posix_fadvise(fd, 0, 0, POSIX_FADV_SEQUENTIAL);
  Blake3Hasher hasher;
  for (;;) {
    const ssize_t n = ::read(fd, buf, kReadBlock);
    if (n < 0) {
      if (errno == EINTR) continue;
      const int err = errno;
      ::close(fd);
      return err;
    }
    if (n == 0) break;
    hasher.update({buf, static_cast<std::size_t>(n)});
  }
  ::close(fd);
  out = hasher.finalize();
  return 0;
}

}  // namespace

int cmd_hash(const Args& args) {
  if (args.empty()) {
    std::fprintf(stderr, "usage: tavra-bench hash FILE...\n");
    return 2;
  }
  struct FreeDeleter {
    void operator()(void* p) const { std::free(p); }
  };
  std::unique_ptr<std::uint8_t, FreeDeleter> buf(static_cast<std::uint8_t*>(std::aligned_alloc(64, kReadBlock)));
  if (!buf) {
    std::fprintf(stderr, "hash: out of memory\n");
    return 1;
  }
  static const char* digits = "0123456789abcdef";
  int status = 0;
  for (const std::string& path : args) {
    Blake3Digest d;
    if (const int err = hash_file(path, buf.get(), d); err != 0) {
      std::fprintf(stderr, "hash: %s: %s\n", path.c_str(), std::strerror(err));
      status = 1;
      continue;
    }
    char hex[65];
    for (std::size_t i = 0; i < d.size(); ++i) {
      hex[2 * i] = digits[d[i] >> 4];
      hex[2 * i + 1] = digits[d[i] & 15];
    }
    hex[64] = '\0';
    std::printf("%s  %s\n", hex, path.c_str());
  }
  return status;
}

}  // namespace tavra::bench
