// FastCDC throughput with the stage command's sizes (512 KiB / 2 MiB / 8 MiB) over 256 MiB of
// SplitMix64 bytes: the cut alone, and the stream chunker, which also hashes every chunk.

#include <algorithm>
#include <cstdint>
#include <vector>

#include <benchmark/benchmark.h>

#include "tavra/chunker.hpp"
#include "fastcdc.hpp"
#include "tavra/testing/splitmix64.hpp"

namespace {

// At the stage sizes' 2 MiB average, a pass over 256 MiB holds about 128 chunks.
constexpr std::size_t kInputSize = std::size_t{256} << 20;

const std::vector<std::uint8_t>& input() {
  static const std::vector<std::uint8_t> bytes = tavra::testing::splitmix64_bytes(1, kInputSize);
  return bytes;
}

// Copies up to buf.size() bytes on each call from where the last call stopped, and returns 0 once
// every byte has been served.
class MemoryReader final : public tavra::ByteReader {
 public:
  explicit MemoryReader(std::span<const std::uint8_t> data) : data_(data) {}
  tavra::IoResult<std::size_t> read(std::span<std::uint8_t> buf) override {
    // Caps the copy at what is left, so a 1 MiB buffer with 300 KiB remaining gets 300 KiB.
    const std::size_t n = std::min(buf.size(), data_.size() - pos_);
    std::copy_n(data_.begin() + static_cast<std::ptrdiff_t>(pos_), n, buf.begin());
    pos_ += n;
    return n;
  }

 private:
  std::span<const std::uint8_t> data_;
  std::size_t pos_ = 0;
};

void BM_FastCdcCutOnly(benchmark::State& state) {
  const auto& data = input();
  const auto config = tavra::stage_chunker();
  const auto params = tavra::fastcdc_params(config.min, config.avg, config.max, 1, tavra::standard_gear_table());
  std::size_t chunks = 0;
  for (auto _ : state) {
    std::span<const std::uint8_t> rest(data);
    // Each cut gives the length of the next chunk at the front of rest; the loop only ends if
    // every cut on non-empty input is longer than zero.
    while (!rest.empty()) {
      const std::size_t len = tavra::fastcdc_cut(params, rest);
      benchmark::DoNotOptimize(len);
      rest = rest.subspan(len);
      ++chunks;
    }
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * data.size()));
  // chunks adds up over every iteration, so dividing by the iterations gives the chunks in one
  // pass.
  state.counters["chunks_per_pass"] = static_cast<double>(chunks) / static_cast<double>(state.iterations());
}

// The cut with one kernel forced (0 portable, 1 AVX2, 2 AVX-512); skipped where the CPU lacks it.
void BM_FastCdcCutKernel(benchmark::State& state) {
  const auto path = static_cast<tavra::FastCdcPath>(state.range(0));
  // The active kernel is saved and restored after the run, so later benchmarks run on the
  // library's own choice.
  const tavra::FastCdcPath before = tavra::fastcdc_active_path();
  if (!tavra::fastcdc_force_path(path)) {
    state.SkipWithError("kernel not supported here");
    return;
  }
  BM_FastCdcCutOnly(state);
  tavra::fastcdc_force_path(before);
}

void BM_ChunkerChunkAndHash(benchmark::State& state) {
  const auto& data = input();
  const auto config = tavra::stage_chunker();
  for (auto _ : state) {
    // A fresh reader each iteration, because a MemoryReader's position only moves forward.
    MemoryReader reader(data);
    auto st = config.chunk(reader, [](const tavra::Chunk& c) -> tavra::IoStatus {
      benchmark::DoNotOptimize(c.id);
      return {};
    });
    // A failed pass marks the benchmark as skipped, but the loop still runs its remaining
    // iterations.
    if (!st) state.SkipWithError(st.error().message.c_str());
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * data.size()));
}

}  // namespace

// Each benchmark runs for at least 2 seconds, so a 256 MiB pass is repeated enough times to
// average out noise.
BENCHMARK(BM_FastCdcCutOnly)->Unit(benchmark::kMillisecond)->MinTime(2.0);
BENCHMARK(BM_FastCdcCutKernel)->Arg(0)->Arg(1)->Arg(2)->Unit(benchmark::kMillisecond)->MinTime(2.0);
BENCHMARK(BM_ChunkerChunkAndHash)->Unit(benchmark::kMillisecond)->MinTime(2.0);

BENCHMARK_MAIN();
