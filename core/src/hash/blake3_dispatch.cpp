// Chooses the BLAKE3 kernel once from what the CPU offers; tests and
// benchmarks may force another supported one.

#include <atomic>

#include "blake3_kernels.hpp"
#include "tavra/blake3.hpp"

namespace tavra {
namespace {

#if defined(TAVRA_BLAKE3_X86) && defined(TAVRA_BLAKE3_SIMD)
bool cpu_has(Blake3Path path) {
  __builtin_cpu_init();
  switch (path) {
    case Blake3Path::portable:
      return true;
    case Blake3Path::sse41:
      return __builtin_cpu_supports("sse4.1");
    case Blake3Path::avx2:
      return __builtin_cpu_supports("avx2");
    case Blake3Path::avx512:
      return __builtin_cpu_supports("avx512f") && __builtin_cpu_supports("avx512vl");
  }
  return false;
}
#else
bool cpu_has(Blake3Path path) { return path == Blake3Path::portable; }
#endif

Blake3Path best_path() {
  for (Blake3Path p : {Blake3Path::avx512, Blake3Path::avx2, Blake3Path::sse41}) {
    if (cpu_has(p)) return p;
  }
  return Blake3Path::portable;
}

// The one process-wide choice; set at first use, changed only by blake3_force_path.
std::atomic<Blake3Path>& current_path() {
  static std::atomic<Blake3Path> path{best_path()};
  return path;
}

}  // namespace

bool blake3_path_supported(Blake3Path path) { return cpu_has(path); }

Blake3Path blake3_active_path() { return current_path().load(std::memory_order_relaxed); }

bool blake3_force_path(Blake3Path path) {
  if (!cpu_has(path)) return false;
  current_path().store(path, std::memory_order_relaxed);
  return true;
}

namespace blake3_detail {

HashManyFn active_hash_many() {
  switch (blake3_active_path()) {
#if defined(TAVRA_BLAKE3_X86) && defined(TAVRA_BLAKE3_SIMD)
    case Blake3Path::sse41:
      return hash_many_sse41;
    case Blake3Path::avx2:
      return hash_many_avx2;
    case Blake3Path::avx512:
      return hash_many_avx512;
#endif
    default:
      return hash_many_portable;
  }
}

}  // namespace blake3_detail
}  // namespace tavra
