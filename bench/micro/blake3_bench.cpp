// BLAKE3 one-thread throughput on 16 KiB, 2 MiB and 8 MiB inputs, for every
// path this CPU supports (one-shot over bytes already in memory).

#include <cstdint>
#include <string>
#include <vector>

#include <benchmark/benchmark.h>

#include "tavra/blake3.hpp"
#include "tavra/testing/splitmix64.hpp"

namespace {

const std::vector<std::uint8_t>& input() {
  static const std::vector<std::uint8_t> bytes = tavra::testing::splitmix64_bytes(1, std::size_t{8} << 20);
  return bytes;
}

void hash_with_path(benchmark::State& state, tavra::Blake3Path path) {
  const tavra::Blake3Path saved = tavra::blake3_active_path();
  tavra::blake3_force_path(path);
  const std::span<const std::uint8_t> data(input().data(), static_cast<std::size_t>(state.range(0)));
  for (auto _ : state) {
    auto digest = tavra::blake3_hash(data);
    benchmark::DoNotOptimize(digest);
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * state.range(0));
  tavra::blake3_force_path(saved);
}

const int registered = [] {
  const std::pair<tavra::Blake3Path, const char*> paths[] = {{tavra::Blake3Path::portable, "portable"},
                                                             {tavra::Blake3Path::sse41, "sse41"},
                                                             {tavra::Blake3Path::avx2, "avx2"},
                                                             {tavra::Blake3Path::avx512, "avx512"}};
  for (const auto& [path, name] : paths) {
    if (!tavra::blake3_path_supported(path)) continue;
    benchmark::RegisterBenchmark((std::string("BLAKE3/") + name).c_str(), hash_with_path, path)
        ->Arg(16 << 10)
        ->Arg(2 << 20)
        ->Arg(8 << 20);
  }
  return 0;
}();

}  // namespace

BENCHMARK_MAIN();
