// JSON throughput on a build-list reply of about 64 MiB (records shaped like the server's
// builds, one unknown key each): reading it as records, as a generic document, and writing it.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include <benchmark/benchmark.h>

#include "tavra/json.hpp"

namespace {

// The optional version and note may be missing from a record; the other members fall back to their
// defaults.
struct Build {
  std::string id;
  std::string game;
  std::string platform;
  std::optional<std::string> version;
  std::optional<std::string> note;
  std::uint64_t size = 0;
  std::int64_t created_at = 0;
  bool pinned = false;
};

}  // namespace

// Maps JSON keys to members; "extra" is not listed, so reading the reply has to skip that key in
// every record.
template <>
struct tavra::json::Record<Build> {
  static constexpr std::string_view name = "Build";
  static constexpr auto fields = std::make_tuple(
      field("id", &Build::id), field("game", &Build::game), field("platform", &Build::platform),
      field("version", &Build::version), field("note", &Build::note), field("size", &Build::size),
      field("created_at", &Build::created_at), field("pinned", &Build::pinned));
};

namespace {

const std::string& reply() {
  // Built once on first use and kept for every benchmark, so building it is never timed.
  static const std::string text = [] {
    std::string out = "[";
    // The loop stops once the text passes 64 MiB, so it ends one record beyond that size.
    for (std::size_t i = 0; out.size() < (std::size_t{64} << 20); ++i) {
      if (i) out += ',';
      out += R"({"id":"0123456789abcdef0123456789abcdef","game":"game)" + std::to_string(i % 7) +
             R"(","platform":"win64","version":"1.2.)" + std::to_string(i) +
             R"(","note":"release notes with \"quotes\" and \u00e9","size":)" + std::to_string(i * 1048573) +
             R"(,"created_at":1700000000,"pinned":false,"extra":{"k":[1,2.5,null]}})";
    }
    return out + "]";
  }();
  return text;
}

void BM_read_records(benchmark::State& state) {
  const auto& text = reply();
  for (auto _ : state) {
    auto r = tavra::json::read<std::vector<Build>>(text);
    if (!r) state.SkipWithError(r.error().display().c_str());
    benchmark::DoNotOptimize(r);
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * text.size()));
}

void BM_read_value(benchmark::State& state) {
  const auto& text = reply();
  for (auto _ : state) {
    // The result is not checked here, unlike the record read.
    auto r = tavra::json::read<tavra::json::Value>(text);
    benchmark::DoNotOptimize(r);
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * text.size()));
}

void BM_write_compact(benchmark::State& state) {
  // The records are parsed once, outside the timed loop, and writing them is the only work that is
  // timed.
  const auto builds = tavra::json::read<std::vector<Build>>(reply()).value();
  std::size_t bytes = 0;
  for (auto _ : state) {
    auto out = tavra::json::write_compact(builds);
    bytes += out.size();
    benchmark::DoNotOptimize(out);
  }
  // Throughput counts the bytes written in every iteration, not the size of the input text.
  state.SetBytesProcessed(static_cast<std::int64_t>(bytes));
}

}  // namespace

BENCHMARK(BM_read_records)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_read_value)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_write_compact)->Unit(benchmark::kMillisecond);
BENCHMARK_MAIN();
