#include "file_writer.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

namespace tavra {

IoResult<FileWriter> FileWriter::create_new_at(int dir, const char* name, std::size_t buffer_size) {
  const int fd = ::openat(dir, name, O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666);
  if (fd < 0) return fail(io_from_errno(errno));
  return FileWriter(fd, buffer_size);
}

FileWriter::FileWriter(int fd, std::size_t buffer_size)
    : fd_(fd), buf_(new std::uint8_t[buffer_size]), cap_(buffer_size) {}

FileWriter::FileWriter(FileWriter&& other) noexcept
    : fd_(other.fd_), buf_(std::move(other.buf_)), cap_(other.cap_), used_(other.used_) {
  other.fd_ = -1;
  other.used_ = 0;
}

FileWriter::~FileWriter() {
  if (fd_ >= 0) ::close(fd_);
}

IoStatus FileWriter::flush() {
  if (used_ == 0) return {};
  auto ok = write_all(fd_, {buf_.get(), used_});
  used_ = 0;
  return ok;
}

IoStatus FileWriter::write(std::span<const std::uint8_t> data) {
  if (data.empty()) return {};
  if (used_ + data.size() > cap_) {
    if (auto ok = flush(); !ok) return ok;
  }
  if (data.size() >= cap_) {
    // Handed over at most a buffer's worth at a time: on the kernels we measured, single
    // writes of 2 MiB and more copy into the page cache several times slower than 1 MiB ones.
    const std::size_t step = cap_ == 0 ? data.size() : cap_;
    for (std::size_t at = 0; at < data.size(); at += step) {
      if (auto ok = write_all(fd_, data.subspan(at, std::min(step, data.size() - at))); !ok) return ok;
    }
    return {};
  }
  std::memcpy(buf_.get() + used_, data.data(), data.size());
  used_ += data.size();
  return {};
}

IoStatus FileWriter::finish() {
  auto ok = flush();
  const int fd = fd_;
  fd_ = -1;
  if (::close(fd) != 0 && ok && errno != EINTR) return fail(io_from_errno(errno));
  return ok;
}

}  // namespace tavra
