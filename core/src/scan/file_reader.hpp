#pragma once
// A ByteReader over an open file descriptor with a read buffer in front of it.

#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>

#include "tavra/chunker.hpp"

namespace tavra {

class BufferedFileReader final : public ByteReader {
 public:
  BufferedFileReader(int fd, std::size_t capacity);
  IoResult<std::size_t> read(std::span<std::uint8_t> buf) override;

 private:
  IoResult<std::size_t> read_fd(std::span<std::uint8_t> buf);

  int fd_;
  std::size_t capacity_;
  std::unique_ptr<std::uint8_t[]> buffer_;  // left uninitialised: untouched pages cost nothing
  std::size_t pos_ = 0;
  std::size_t len_ = 0;
};

}  // namespace tavra
