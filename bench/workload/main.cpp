// tavra-workload DIR SIZE [--next] [--seed N]: writes a deterministic, build-like folder of
// about SIZE bytes (e.g. 4G, 64M, 512K) into DIR, which must be empty or absent. --next writes
// the following build instead: the same files with a few percent changed, some removed, some added.

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <charconv>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <numeric>
#include <string>
#include <thread>
#include <vector>

#include "content.hpp"
#include "plan.hpp"

namespace fs = std::filesystem;
using namespace tavra::workload;

namespace {

// Each worker's output buffer: segments are gathered into it and written 4 MiB at a time, so many
// small segments share one write.
constexpr std::size_t kWriteBuffer = 4 << 20;

bool parse_size(std::string text, std::uint64_t& out) {
  // Drops a trailing "iB" or "B" first, so 4G, 4GB and 4GiB mean the same; a suffix that is the
  // whole text stays and then fails the parse.
  for (const char* suffix : {"iB", "B"}) {
    if (text.size() > std::strlen(suffix) && text.ends_with(suffix)) text.resize(text.size() - std::strlen(suffix));
  }
  std::uint64_t unit = 1;
  if (!text.empty()) {
    switch (text.back()) {
      // Units are binary: 64M is 64 times 2^20 bytes.
      case 'K': case 'k': unit = 1ull << 10; break;
      case 'M': case 'm': unit = 1ull << 20; break;
      case 'G': case 'g': unit = 1ull << 30; break;
      case 'T': case 't': unit = 1ull << 40; break;
      default: break;
    }
    if (unit != 1) text.pop_back();
  }
  std::uint64_t n = 0;
  auto [ptr, ec] = std::from_chars(text.data(), text.data() + text.size(), n);
  // Empty text, a bare unit letter, trailing characters or a number too large for 64 bits is
  // refused.
  if (ec != std::errc() || ptr != text.data() + text.size() || text.empty()) return false;
  out = n * unit;
  return true;
}

bool write_all(int fd, const std::uint8_t* data, std::size_t len) {
  while (len > 0) {
    const ssize_t n = ::write(fd, data, len);
    // An interrupted write is retried, a short write continues where it stopped, and a write that
    // takes nothing counts as failure so the loop cannot spin.
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    data += n;
    len -= static_cast<std::size_t>(n);
  }
  return true;
}

// Writes one file whole, in pieces of at most one buffer.
bool write_file(const fs::path& path, const FileSpec& file, std::vector<std::uint8_t>& buf,
                std::vector<std::uint8_t>& scratch) {
  const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  if (fd < 0) return false;
  std::size_t used = 0;
  bool ok = true;
  // used carries over between segments: with segments of 3 MiB and 2 MiB the buffer takes 3 MiB,
  // then 1 MiB and is written, and the last 1 MiB is written after the loop.
  for (const auto& seg : file.segments) {
    std::uint64_t done = 0;
    while (ok && done < seg.len) {
      const std::size_t n = static_cast<std::size_t>(std::min<std::uint64_t>(kWriteBuffer - used, seg.len - done));
      fill_segment(Segment{seg.stream, seg.offset + done, n}, file.kind, std::span(buf).subspan(used, n), scratch);
      used += n;
      done += n;
      if (used == kWriteBuffer) {
        ok = write_all(fd, buf.data(), used);
        used = 0;
      }
    }
  }
  if (ok && used > 0) ok = write_all(fd, buf.data(), used);
  // A failed close fails the file too; a file with no segments is left empty.
  return ::close(fd) == 0 && ok;
}

int usage() {
  std::fprintf(stderr, "usage: tavra-workload DIR SIZE [--next] [--seed N]   (SIZE like 4G, 64M, 512K)\n");
  return 2;
}

}  // namespace

int main(int argc, char** argv) {
  std::vector<std::string> positional;
  bool next = false;
  std::uint64_t seed = 1;
  for (int i = 1; i < argc; ++i) {
    const std::string a = argv[i];
    if (a == "--next") {
      next = true;
    } else if (a == "--seed" && i + 1 < argc) {
      const std::string v = argv[++i];
      auto [ptr, ec] = std::from_chars(v.data(), v.data() + v.size(), seed);
      if (ec != std::errc() || ptr != v.data() + v.size()) return usage();
    } else {
      positional.push_back(a);
    }
  }
  std::uint64_t total = 0;
  if (positional.size() != 2 || !parse_size(positional[1], total)) return usage();
  const fs::path dir = positional[0];
  std::error_code ec;
  // An absent folder is allowed and made below; an existing one must hold nothing.
  if (fs::exists(dir, ec) && !fs::is_empty(dir, ec)) {
    std::fprintf(stderr, "%s is not empty\n", dir.c_str());
    return 1;
  }

  Plan plan = base_plan(total, seed);
  // --next edits the base built from the same total and seed, so it pairs with a run of the same
  // SIZE and seed without --next.
  if (next) plan = next_plan(plan, seed);
  for (const auto& d : plan.dirs) {
    fs::create_directories(dir / d, ec);
    if (ec) {
      std::fprintf(stderr, "%s: %s\n", (dir / d).c_str(), ec.message().c_str());
      return 1;
    }
  }

  // Largest files first, spread over the cores; each file's bytes depend on nothing else.
  std::vector<std::size_t> order(plan.files.size());
  std::iota(order.begin(), order.end(), std::size_t{0});
  // Biggest files start first so long writes overlap and small ones fill the tail; the bytes
  // written do not depend on this order.
  std::stable_sort(order.begin(), order.end(),
                   [&](std::size_t a, std::size_t b) { return plan.files[a].size() > plan.files[b].size(); });
  std::atomic<std::size_t> cursor{0};
  std::atomic<bool> failed{false};
  // hardware_concurrency may report 0, hence the lower bound.
  const unsigned workers = std::clamp(std::thread::hardware_concurrency(), 1u, 8u);
  std::vector<std::thread> threads;
  for (unsigned t = 0; t < workers; ++t) {
    threads.emplace_back([&] {
      std::vector<std::uint8_t> buf(kWriteBuffer), scratch(kBlock);
      // fetch_add hands each index to one worker only; after a failure workers take no new file
      // but finish the one in hand, and nothing already written is removed.
      for (std::size_t k; !failed && (k = cursor.fetch_add(1)) < order.size();) {
        const FileSpec& f = plan.files[order[k]];
        if (!write_file(dir / f.path, f, buf, scratch)) {
          std::fprintf(stderr, "%s: %s\n", (dir / f.path).c_str(), std::strerror(errno));
          failed = true;
        }
      }
    });
  }
  for (auto& t : threads) t.join();
  if (failed) return 1;

  std::uint64_t bytes = 0;
  // The summary counts planned sizes, not what is on disk.
  for (const auto& f : plan.files) bytes += f.size();
  std::printf("{\"files\":%zu,\"dirs\":%zu,\"bytes\":%llu}\n", plan.files.size(), plan.dirs.size(),
              static_cast<unsigned long long>(bytes));
  return 0;
}
