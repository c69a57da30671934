// A stand-in for the Perforce client `p4`, put first on PATH by the tests: it answers each
// run from a scenario file and logs the arguments it got (format in fake_p4_format.hpp).

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <fstream>
#include <string>
#include <vector>

#include "fake_p4_format.hpp"

namespace {

using tavra::desktop::testing::join_fields;
using tavra::desktop::testing::split_fields;

void write_all(int fd, const std::string& bytes) {
  std::size_t done = 0;
  while (done < bytes.size()) {
    const ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
    if (n <= 0) std::_Exit(3);
    done += static_cast<std::size_t>(n);
  }
}

// Filler lines on both streams in alternating blocks: more than a pipe holds, so the reader
// must drain both streams together.
void write_filler(std::size_t bytes) {
  std::string block;
  while (block.size() < 65536) block += std::string(63, 'z') + "\n";
  std::size_t left = bytes;
  while (left > 0) {
    const std::size_t n = left < block.size() ? left : block.size();
    write_all(STDOUT_FILENO, block.substr(0, n));
    write_all(STDERR_FILENO, block.substr(0, n));
    left -= n;
  }
}

}  // namespace

int main(int argc, char** argv) {
  const std::vector<std::string> args(argv + 1, argv + argc);

  if (const char* log = std::getenv("TAVRA_FAKE_P4_LOG")) {
    const int fd = ::open(log, O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0600);
    if (fd < 0) return 4;
    write_all(fd, join_fields(args) + "\n");
    ::close(fd);
  }

  const char* scenario = std::getenv("TAVRA_FAKE_P4_SCENARIO");
  std::ifstream in(scenario ? scenario : "");
  std::string line;
  while (std::getline(in, line)) {
    std::vector<std::string> fields = split_fields(line);
    if (fields.size() < 4) continue;
    if (!std::equal(fields.begin() + 4, fields.end(), args.begin(), args.end())) continue;
    write_filler(std::stoull(fields[1]));
    write_all(STDOUT_FILENO, fields[2]);
    write_all(STDERR_FILENO, fields[3]);
    if (fields[0] == "hang") {
      for (;;) ::pause();
    }
    return std::stoi(fields[0]);
  }
  write_all(STDERR_FILENO, "fake p4: no rule for " + join_fields(args) + "\n");
  return 1;
}
