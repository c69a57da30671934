// BLAKE3 one-thread throughput on 16 KiB, 2 MiB and 8 MiB inputs (one-shot over
// bytes already in memory), on the path the library picks for this CPU.

#include <cstdint>
#include <vector>

#include <benchmark/benchmark.h>

#include "tavra/blake3.hpp"
#include "tavra/testing/splitmix64.hpp"

namespace {

const std::vector<std::uint8_t>& input() {
  static const std::vector<std::uint8_t> bytes = tavra::testing::splitmix64_bytes(1, std::size_t{8} << 20);
  return bytes;
}

void BM_Blake3(benchmark::State& state) {
  const std::span<const std::uint8_t> data(input().data(), static_cast<std::size_t>(state.range(0)));
  for (auto _ : state) {
    auto digest = tavra::blake3_hash(data);
    benchmark::DoNotOptimize(digest);
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * state.range(0));
}
BENCHMARK(BM_Blake3)->Name("BLAKE3")->Arg(16 << 10)->Arg(2 << 20)->Arg(8 << 20);

}  // namespace

BENCHMARK_MAIN();
