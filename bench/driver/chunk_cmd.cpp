// tavra-bench chunk FILE MIN AVG MAX: the library's chunker over one file, one line per chunk
// ("offset length id"), so its cuts can be compared with other tools and timed by hand.

#include <cerrno>
#include <charconv>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <memory>
#include <string>

#include "commands.hpp"
#include "tavra/base/content_id.hpp"
#include "tavra/chunker.hpp"

namespace tavra::bench {
namespace {

class FileReader final : public ByteReader {
 public:
  explicit FileReader(std::FILE* file) : file_(file) {}

  IoResult<std::size_t> read(std::span<std::uint8_t> buf) override {
    const std::size_t n = std::fread(buf.data(), 1, buf.size(), file_);
    if (n == 0 && std::ferror(file_)) return fail(io_from_errno(errno));
    return n;
  }

 private:
  std::FILE* file_;
};

bool parse_size(const std::string& text, std::uint32_t lo, std::uint32_t hi, std::uint32_t& out) {
  const char* end = text.data() + text.size();
  auto [ptr, ec] = std::from_chars(text.data(), end, out);
  return ec == std::errc() && ptr == end && out >= lo && out <= hi;
}

}  // namespace

int cmd_chunk(const Args& args) {
  if (args.size() != 4) {
    std::fprintf(stderr, "usage: tavra-bench chunk FILE MIN AVG MAX\n");
    return 2;
  }
  std::uint32_t min = 0, avg = 0, max = 0;
  // FastCDC 2020's limits; the chunker itself trusts its caller to keep to them.
  if (!parse_size(args[1], 64, 1048576, min) || !parse_size(args[2], 256, 4194304, avg) ||
      !parse_size(args[3], 1024, 16777216, max) || min > avg || avg > max) {
    std::fprintf(stderr,
                 "chunk: sizes must satisfy MIN <= AVG <= MAX with MIN in 64..1048576, AVG in 256..4194304, "
                 "MAX in 1024..16777216\n");
    return 2;
  }

  std::unique_ptr<std::FILE, int (*)(std::FILE*)> file(std::fopen(args[0].c_str(), "rb"), &std::fclose);
  if (!file) {
    std::fprintf(stderr, "chunk: %s: %s\n", args[0].c_str(), std::strerror(errno));
    return 1;
  }
  FileReader reader(file.get());
  std::uint64_t offset = 0;
  auto st = ChunkerConfig(min, avg, max).chunk(reader, [&](const Chunk& c) -> IoStatus {
    std::printf("%llu %zu %s\n", static_cast<unsigned long long>(offset), c.data.size(), id_to_hex(c.id).c_str());
    offset += c.data.size();
    return {};
  });
  if (!st) {
    std::fprintf(stderr, "chunk: %s\n", st.error().display().c_str());
    return 1;
  }
  return std::fflush(stdout) == 0 ? 0 : 1;
}

}  // namespace tavra::bench
