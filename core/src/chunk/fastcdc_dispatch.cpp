// Chooses the cut-search kernel once from what the CPU offers; tests and benchmarks may force
// another supported one.

#include <atomic>

#include "fastcdc.hpp"

namespace tavra {
namespace {

#if defined(TAVRA_FASTCDC_SIMD)
// Calls __builtin_cpu_init first because __builtin_cpu_supports reads the data it fills; avx512
// counts only when F, BW and VBMI are all present, the three its kernel needs.
bool cpu_has(FastCdcPath path) {
  __builtin_cpu_init();
  switch (path) {
    case FastCdcPath::portable:
      return true;
    case FastCdcPath::avx2:
      return __builtin_cpu_supports("avx2");
    case FastCdcPath::avx512:
      return __builtin_cpu_supports("avx512f") && __builtin_cpu_supports("avx512bw") &&
             __builtin_cpu_supports("avx512vbmi");
  }
  return false;
}
#else
// Without TAVRA_FASTCDC_SIMD only portable is reported, so neither best_path nor
// fastcdc_force_path can pick a vector kernel.
bool cpu_has(FastCdcPath path) { return path == FastCdcPath::portable; }
#endif

FastCdcPath best_path() {
  // Tried fastest first, so the first supported one wins.
  for (FastCdcPath p : {FastCdcPath::avx512, FastCdcPath::avx2}) {
    if (cpu_has(p)) return p;
  }
  return FastCdcPath::portable;
}

std::atomic<FastCdcPath>& current_path() {
  // A function-local static, so best_path runs once, on first use, even with several threads;
  // relaxed loads and stores suffice because no other data is published with the value.
  static std::atomic<FastCdcPath> path{best_path()};
  return path;
}

}  // namespace

bool fastcdc_path_supported(FastCdcPath path) { return cpu_has(path); }

FastCdcPath fastcdc_active_path() { return current_path().load(std::memory_order_relaxed); }

bool fastcdc_force_path(FastCdcPath path) {
  // Checked before the store, so an unsupported kernel never becomes active.
  if (!cpu_has(path)) return false;
  current_path().store(path, std::memory_order_relaxed);
  return true;
}

}  // namespace tavra
