#pragma once
// A file created for writing with a buffer in front of it: small writes are gathered, a
// write larger than the buffer goes straight to the file.

#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>
#include <string>

#include "tavra/base/dir_handle.hpp"
#include "tavra/base/file_write.hpp"
#include "tavra/base/io_error.hpp"
#include "tavra/base/unique_fd.hpp"

namespace tavra {

class FileWriter {
 public:
  // Creates the file `name` in the open folder `dir`. A name the folder already holds, a link
  // included, is never opened: that fails with the system's "File exists" (os_code EEXIST).
  static IoResult<FileWriter> create_new_at(const DirHandle& dir, const std::string& name, std::size_t buffer_size);

  FileWriter(FileWriter&& other) noexcept;
  FileWriter& operator=(FileWriter&&) = delete;
  FileWriter(const FileWriter&) = delete;
  FileWriter& operator=(const FileWriter&) = delete;
  // Closes the file without flushing; call finish() to keep what is buffered.
  ~FileWriter();

  IoStatus write(std::span<const std::uint8_t> data);
  // Flushes the buffer and closes the file.
  IoStatus finish();

 private:
  FileWriter(UniqueFd fd, std::size_t buffer_size);
  IoStatus flush();

  UniqueFd fd_;
  std::unique_ptr<std::uint8_t[]> buf_;
  std::size_t cap_ = 0;
  std::size_t used_ = 0;
};

}  // namespace tavra
