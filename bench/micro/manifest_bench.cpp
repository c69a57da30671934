// Encoding and parsing a big build's manifest: 100,000 files holding 1,000,000 chunk references,
// every chunk distinct (the worst case for the presence request and the plans).
//
//   manifest_bench [benchmark flags]     times encode_manifest and parse_manifest
//   manifest_bench --save STORE_DIR      stores that manifest alone (no chunks) and prints its id,
//                                        so the plans can be timed on a build of 1,000,000 chunks

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>

#include <benchmark/benchmark.h>

#include "tavra/manifest.hpp"
#include "tavra/store.hpp"

namespace {

constexpr std::size_t kFiles = 100'000;
constexpr std::size_t kChunksPerFile = 10;

std::uint64_t splitmix64(std::uint64_t& x) {
  x += 0x9E3779B97F4A7C15ULL;
  std::uint64_t z = x;
  z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ULL;
  z = (z ^ (z >> 27)) * 0x94D049BB133111EBULL;
  return z ^ (z >> 31);
}

// Paths nested like a game build's; ids random (so distinct), lengths small.
const tavra::Manifest& big_manifest() {
  static const tavra::Manifest manifest = [] {
    tavra::Manifest out(kFiles);
    std::uint64_t x = 7;
    for (std::size_t i = 0; i < kFiles; ++i) {
      out[i].path = "Content/Area" + std::to_string(i / 10'000) + "/Set" + std::to_string(i / 100 % 100) +
                    "/asset_" + std::to_string(i) + ".uasset";
      out[i].chunks.resize(kChunksPerFile);
      for (auto& c : out[i].chunks) {
        const std::uint64_t a = splitmix64(x);
        const std::uint64_t b = splitmix64(x);
        std::memcpy(c.id.bytes.data(), &a, 8);
        std::memcpy(c.id.bytes.data() + 8, &b, 8);
        c.len = static_cast<std::uint32_t>(4096 + (a % 4096));
      }
    }
    return out;
  }();
  return manifest;
}

void BM_ManifestEncode(benchmark::State& state) {
  const auto& manifest = big_manifest();
  std::size_t size = 0;
  for (auto _ : state) {
    auto bytes = tavra::encode_manifest(manifest);
    size = bytes.size();
    benchmark::DoNotOptimize(bytes.data());
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * size));
  state.counters["encoded_bytes"] = static_cast<double>(size);
}

void BM_ManifestParse(benchmark::State& state) {
  const auto bytes = tavra::encode_manifest(big_manifest());
  for (auto _ : state) {
    auto parsed = tavra::parse_manifest(bytes);
    if (!parsed) state.SkipWithError(parsed.error().message.c_str());
    benchmark::DoNotOptimize(parsed);
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * bytes.size()));
  state.counters["encoded_bytes"] = static_cast<double>(bytes.size());
}

int save_to(const char* dir) {
  auto store = tavra::Store::open(dir);
  if (!store) {
    std::fprintf(stderr, "%s\n", store.error().display().c_str());
    return 1;
  }
  auto id = store->save_manifest(big_manifest());
  if (!id) {
    std::fprintf(stderr, "%s\n", id.error().display().c_str());
    return 1;
  }
  std::printf("%s\n", tavra::id_to_hex(*id).c_str());
  return 0;
}

}  // namespace

BENCHMARK(BM_ManifestEncode)->Unit(benchmark::kMillisecond)->MinWarmUpTime(0.2);
BENCHMARK(BM_ManifestParse)->Unit(benchmark::kMillisecond)->MinWarmUpTime(0.2);

int main(int argc, char** argv) {
  if (argc >= 2 && std::strcmp(argv[1], "--save") == 0) {
    if (argc != 3) {
      std::fprintf(stderr, "usage: manifest_bench --save STORE_DIR\n");
      return 2;
    }
    return save_to(argv[2]);
  }
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
