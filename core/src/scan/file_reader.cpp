#include "file_reader.hpp"

#include <algorithm>
#include <cstring>

#include "tavra/base/file_system.hpp"

namespace tavra {

BufferedFileReader::BufferedFileReader(const UniqueFd& fd, std::span<std::uint8_t> buffer)
    : fd_(fd), buffer_(buffer) {}

IoResult<std::size_t> BufferedFileReader::read_fd(std::span<std::uint8_t> buf) { return read_some(fd_, buf); }

IoResult<std::size_t> BufferedFileReader::read(std::span<std::uint8_t> buf) {
  if (buf.empty()) return std::size_t{0};
  if (pos_ == len_) {
    // A request at least as large as the buffer gains nothing from a copy through it.
    if (buf.size() >= buffer_.size()) return read_fd(buf);
    auto n = read_fd(buffer_);
    if (!n) return n;
    pos_ = 0;
    len_ = *n;
    if (len_ == 0) return std::size_t{0};
  }
  const std::size_t n = std::min(buf.size(), len_ - pos_);
  std::memcpy(buf.data(), buffer_.data() + pos_, n);
  pos_ += n;
  return n;
}

}  // namespace tavra
