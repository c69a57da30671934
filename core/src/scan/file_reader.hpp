#pragma once
// A ByteReader over an open file descriptor with a read buffer in front of it.

#include <cstddef>
#include <cstdint>
#include <span>

#include "tavra/chunker.hpp"

namespace tavra {

class BufferedFileReader final : public ByteReader {
 public:
  // `buffer` is the read buffer; the caller keeps it alive and may reuse it for another file.
  BufferedFileReader(int fd, std::span<std::uint8_t> buffer);
  IoResult<std::size_t> read(std::span<std::uint8_t> buf) override;

 private:
  IoResult<std::size_t> read_fd(std::span<std::uint8_t> buf);

  int fd_;
  std::span<std::uint8_t> buffer_;
  std::size_t pos_ = 0;
  std::size_t len_ = 0;
};

}  // namespace tavra
