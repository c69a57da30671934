#pragma once
// The FastCDC 2020 cut over one buffer: gear tables, masks and the cut itself. The stream
// chunker (chunker.hpp) is built on it; tests and benchmarks use it directly.

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

namespace tavra {

// The gear table and its copy shifted left by one bit, which the two-bytes-per-step loop uses.
// A plain table: safe to read from any number of threads at once.
struct GearTable {
  std::array<std::uint64_t, 256> gear{};
  std::array<std::uint64_t, 256> gear_ls{};
};

// The standard table (seed 0): gear[i] is the first 8 bytes, big-endian, of MD5 of 64 bytes
// that all equal i. A constant; safe to read from any thread.
const GearTable& standard_gear_table();

// The standard table with every gear[i] xor-ed with `seed` (and gear_ls[i] with seed << 1).
GearTable seeded_gear_table(std::uint64_t seed);

// A mask with `bits` bits set, spread as FastCDC 2020 spreads them. Defined for 5..25;
// values outside are clamped to that range.
std::uint64_t fastcdc_mask(unsigned bits);

// log2(avg) rounded to the nearest integer.
unsigned fastcdc_bits(std::uint32_t avg);

// Everything one cut needs. `table` must outlive the params.
// Plain parameters, only read by a cut: one set may serve several threads at once.
struct FastCdcParams {
  std::size_t min = 0;
  std::size_t avg = 0;
  std::size_t max = 0;
  std::uint64_t mask_s = 0;     // stricter mask, before the average size
  std::uint64_t mask_l = 0;     // looser mask, from the average size on
  std::uint64_t mask_s_ls = 0;  // mask_s << 1
  std::uint64_t mask_l_ls = 0;  // mask_l << 1
  const GearTable* table = nullptr;
};

// Params for min <= avg <= max within FastCDC 2020's limits and normalization `level` (0..3).
FastCdcParams fastcdc_params(std::uint32_t min, std::uint32_t avg, std::uint32_t max, unsigned level,
                             const GearTable& table);

// The length of the chunk that starts at data[0], where `data` is the rest of the stream, or
// at least its next `max` bytes. Between 1 and max; 0 only for empty data. The search starts
// at min rounded down to even, so only a last chunk (or, with an odd min, one of min - 1)
// is shorter than min.
std::size_t fastcdc_cut(const FastCdcParams& params, std::span<const std::uint8_t> data);

// The search inside fastcdc_cut, resumable for bytes that arrive in pieces. `chunk` starts at
// the chunk's first byte and holds at least `to` bytes; `from` and `to` are even, `from` at
// least min rounded down to even. Tests the positions from..to-1 (the strict mask before avg,
// the loose one from it on) and returns the first cut, or `to` when there is none; `hash`
// carries the rolling hash from call to call (0 before the first, at min rounded down to
// even) and is meaningful only when no cut was found. With to = min(n, max) rounded down to
// even for a rest of n > min bytes, no cut means a chunk of min(n, max) bytes.
std::size_t fastcdc_search(const FastCdcParams& params, std::span<const std::uint8_t> chunk, std::size_t from,
                           std::size_t to, std::uint64_t& hash);

// The kernels of the cut search. All find the same cuts; `portable` runs anywhere, `avx2`
// where the CPU offers AVX2, `avx512` where it offers AVX-512 F, BW and VBMI.
enum class FastCdcPath { portable, avx2, avx512 };
// Whether this CPU (and this build) can run `path`.
bool fastcdc_path_supported(FastCdcPath path);
// The kernel in use: the fastest supported one unless a test forced another.
FastCdcPath fastcdc_active_path();
// For tests and benchmarks: use `path` from now on, process-wide (must be supported; returns
// false and changes nothing otherwise). Safe to call from any thread; searches already under
// way finish on the kernel they started with.
bool fastcdc_force_path(FastCdcPath path);

// The lengths of all chunks of a whole in-memory stream, in order.
std::vector<std::size_t> fastcdc_lengths(const FastCdcParams& params, std::span<const std::uint8_t> data);

}  // namespace tavra
