#pragma once
// A ByteReader over an open file descriptor with a read buffer in front of it.

#include <cstddef>
#include <cstdint>
#include <span>

#include "tavra/base/unique_fd.hpp"
#include "tavra/chunker.hpp"

namespace tavra {

class BufferedFileReader final : public ByteReader {
 public:
  // `buffer` is the read buffer; the caller keeps it alive and may reuse it for another file.
  BufferedFileReader(const UniqueFd& fd, std::span<std::uint8_t> buffer);
  IoResult<std::size_t> read(std::span<std::uint8_t> buf) override;

 private:
  IoResult<std::size_t> read_fd(std::span<std::uint8_t> buf);

  const UniqueFd& fd_;
  std::span<std::uint8_t> buffer_;
  std::size_t pos_ = 0;
  std::size_t len_ = 0;
};

}  // namespace tavra
