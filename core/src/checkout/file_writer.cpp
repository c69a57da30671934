#include "file_writer.hpp"

#include <algorithm>
#include <cstring>

namespace tavra {

IoResult<FileWriter> FileWriter::create_new_at(const DirHandle& dir, const std::string& name, std::size_t buffer_size) {
  auto fd = dir.create_file(name);
  if (!fd) return fail(std::move(fd.error()));
  return FileWriter(std::move(*fd), buffer_size);
}

FileWriter::FileWriter(UniqueFd fd, std::size_t buffer_size)
    : fd_(std::move(fd)), buf_(new std::uint8_t[buffer_size]), cap_(buffer_size) {}

FileWriter::FileWriter(FileWriter&& other) noexcept
    : fd_(std::move(other.fd_)), buf_(std::move(other.buf_)), cap_(other.cap_), used_(other.used_) {
  other.used_ = 0;
}

FileWriter::~FileWriter() = default;

IoStatus FileWriter::flush() {
  if (used_ == 0) return {};
  auto ok = write_all(fd_.get(), {buf_.get(), used_});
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
      if (auto ok = write_all(fd_.get(), data.subspan(at, std::min(step, data.size() - at))); !ok) return ok;
    }
    return {};
  }
  std::memcpy(buf_.get() + used_, data.data(), data.size());
  used_ += data.size();
  return {};
}

IoStatus FileWriter::finish() {
  auto ok = flush();
  auto closed = fd_.close();
  if (ok && !closed) return closed;
  return ok;
}

}  // namespace tavra
