/*
 * Writes a buffer fully to a descriptor in pieces, and can stop SIGXFSZ from ending the process.
 */
#include "tavra/file_write.hpp"

#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>

namespace tavra {

namespace {

void on_file_size_signal(int) {}

}  // namespace

IoStatus write_all(int fd, std::span<const std::uint8_t> data, std::size_t piece) {
  std::size_t done = 0;
  while (done < data.size()) {
    const ssize_t n = ::write(fd, data.data() + done, std::min(data.size() - done, piece));
    if (n < 0) {
      if (errno == EINTR) continue;
      return fail(io_from_errno(errno));
    }
    // A write of zero bytes would loop forever, so it becomes a write_zero error.
    if (n == 0) return fail(io_error(ErrorKind::write_zero, "failed to write whole buffer"));
    done += static_cast<std::size_t>(n);
  }
  return {};
}

void keep_file_size_signal_from_killing() {
  struct sigaction current {};
  if (::sigaction(SIGXFSZ, nullptr, &current) != 0) return;
  // Only the default disposition, which ends the process, is replaced; with the no-op handler an
  // oversized write fails with an error instead.
  if ((current.sa_flags & SA_SIGINFO) != 0 || current.sa_handler != SIG_DFL) return;
  struct sigaction quiet {};
  quiet.sa_handler = on_file_size_signal;
  quiet.sa_flags = SA_RESTART;
  sigemptyset(&quiet.sa_mask);
  ::sigaction(SIGXFSZ, &quiet, nullptr);
}

}  // namespace tavra
