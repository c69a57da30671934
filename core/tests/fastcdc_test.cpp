// The FastCDC 2020 cut against the published vectors, for every normalization level and a seed.

#include "fastcdc.hpp"
#include "test_files.hpp"

#include <algorithm>
#include <bit>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <random>

#include <gtest/gtest.h>
#include <openssl/evp.h>

namespace tavra {
namespace {

using testing::read_testdata;

TEST(FastCdc, StandardGearTableComesFromMd5) {
  const GearTable& t = standard_gear_table();
  for (std::size_t i = 0; i < 256; ++i) {
    std::array<std::uint8_t, 64> input;
    input.fill(static_cast<std::uint8_t>(i));
    std::array<unsigned char, EVP_MAX_MD_SIZE> digest{};
    unsigned int len = 0;
    ASSERT_EQ(EVP_Digest(input.data(), input.size(), digest.data(), &len, EVP_md5(), nullptr), 1);
    std::uint64_t expected = 0;
    for (std::size_t b = 0; b < 8; ++b) expected = (expected << 8) | digest[b];
    ASSERT_EQ(t.gear[i], expected) << i;
    ASSERT_EQ(t.gear_ls[i], expected << 1) << i;
  }
  // Two entries written out, against a wrong byte order in both the table and the check.
  EXPECT_EQ(t.gear[0], 0x3b5d3c7d207e37dcULL);
  EXPECT_EQ(t.gear[255], 0xaabd2b2a451504e1ULL);
}

TEST(FastCdc, MaskHasAsManyBitsAsAsked) {
  for (unsigned k = 5; k <= 25; ++k) EXPECT_EQ(std::popcount(fastcdc_mask(k)), static_cast<int>(k)) << k;
}

TEST(FastCdc, BitsRoundLog2ToNearest) {
  const std::pair<std::uint32_t, unsigned> cases[] = {
      {256, 8}, {1500, 11}, {12288, 14}, {16384, 14}, {2097152, 21}, {4194304, 22},
  };
  for (const auto& [avg, bits] : cases) EXPECT_EQ(fastcdc_bits(avg), bits) << avg;
}

struct SekienCase {
  std::uint32_t min, avg, max;
  unsigned level;
  std::uint64_t seed;
  std::vector<std::size_t> lengths;
};

TEST(FastCdc, SekienAkashitaPublishedLengths) {
  const auto data = read_testdata("SekienAkashita.jpg");
  if (data.empty()) GTEST_SKIP() << "SekienAkashita.jpg not found in " << TAVRA_TESTDATA_DIR;
  ASSERT_EQ(data.size(), 109466u);

  const SekienCase cases[] = {
      {4096, 16384, 65535, 1, 0, {21325, 17140, 28084, 18217, 24700}},
      {4096, 16384, 65535, 1, 666, {10605, 55745, 11346, 5883, 11586, 14301}},
      {8192, 32768, 131072, 1, 0, {66549, 42917}},
      {16384, 65536, 262144, 1, 0, {109466}},
      {4096, 16384, 65535, 0, 0, {6634, 59915, 25597, 5237, 12083}},
      {8192, 16384, 32768, 3, 0, {17350, 19911, 17426, 17519, 19940, 17320}},
      {4096, 16384, 65535, 2, 0, {19186, 19279, 17354, 16387, 19940, 17320}},
  };
  for (const auto& c : cases) {
    const GearTable table = seeded_gear_table(c.seed);
    const auto params = fastcdc_params(c.min, c.avg, c.max, c.level, table);
    EXPECT_EQ(fastcdc_lengths(params, data), c.lengths)
        << c.min << "/" << c.avg << "/" << c.max << " level " << c.level << " seed " << c.seed;
  }
}

TEST(FastCdc, ZeroRunCutsAtMax) {
  // Zeros never match a mask, so every chunk runs to max.
  const std::vector<std::uint8_t> zeros(10240, 0);
  const auto params = fastcdc_params(64, 256, 1024, 1, standard_gear_table());
  EXPECT_EQ(fastcdc_lengths(params, zeros), std::vector<std::size_t>(10, 1024));
}

TEST(FastCdc, ShortAndEmptyRests) {
  const auto params = fastcdc_params(4096, 16384, 65535, 1, standard_gear_table());
  const std::vector<std::uint8_t> bytes(5000, 0xAB);
  EXPECT_EQ(fastcdc_cut(params, {}), 0u);
  EXPECT_EQ(fastcdc_cut(params, std::span(bytes).first(1)), 1u);
  EXPECT_EQ(fastcdc_cut(params, std::span(bytes).first(4096)), 4096u);  // at min: no search
  EXPECT_TRUE(fastcdc_lengths(params, {}).empty());
}

TEST(FastCdc, SearchInPiecesFindsTheCutOfOneCall) {
  // Random bytes with long zero runs (no match there), so cuts fall both before and after
  // avg, at max, and in every position relative to the search's internal blocks.
  std::mt19937_64 rng(11);
  std::vector<std::uint8_t> data(600000);
  for (auto& b : data) b = static_cast<std::uint8_t>(rng());
  std::fill(data.begin() + 200000, data.begin() + 300000, 0);
  const auto params = fastcdc_params(4096, 16384, 65535, 1, standard_gear_table());
  const std::size_t piece_sizes[] = {2, 64, 4098, 12288, 40000};
  std::span<const std::uint8_t> rest(data);
  while (!rest.empty()) {
    const std::size_t want = fastcdc_cut(params, rest);
    for (std::size_t piece : piece_sizes) {
      // The same bound as fastcdc_cut: min(n, max) rounded down to even.
      const std::size_t n = std::min(rest.size(), params.max);
      if (n <= params.min) break;
      const std::size_t to = n & ~std::size_t{1};
      std::uint64_t hash = 0;
      std::size_t pos = params.min & ~std::size_t{1};
      std::size_t got = n;
      while (pos < to) {
        const std::size_t step_to = std::min(to, pos + piece);
        const std::size_t cut = fastcdc_search(params, rest, pos, step_to, hash);
        if (cut < step_to) {
          got = cut;
          break;
        }
        pos = step_to;
      }
      ASSERT_EQ(got, want) << "offset " << data.size() - rest.size() << " pieces of " << piece;
    }
    rest = rest.subspan(want);
  }
}

// Every kernel the CPU offers against the portable one, which the published vectors pin.
class FastCdcKernels : public ::testing::Test {
 protected:
  void TearDown() override { fastcdc_force_path(FastCdcPath::portable); }

  static std::vector<FastCdcPath> vector_paths() {
    std::vector<FastCdcPath> paths;
    for (FastCdcPath p : {FastCdcPath::avx2, FastCdcPath::avx512}) {
      if (fastcdc_path_supported(p)) paths.push_back(p);
    }
    return paths;
  }

  // The chunk lengths of `data` with every kernel, each compared with the portable ones;
  // also searched in pieces, as the stream chunker does.
  static void expect_same_cuts(std::span<const std::uint8_t> data, const FastCdcParams& params,
                               const std::string& what) {
    ASSERT_TRUE(fastcdc_force_path(FastCdcPath::portable));
    const auto want = fastcdc_lengths(params, data);
    for (FastCdcPath path : vector_paths()) {
      ASSERT_TRUE(fastcdc_force_path(path));
      EXPECT_EQ(fastcdc_lengths(params, data), want) << what << ", kernel " << static_cast<int>(path);
      std::span<const std::uint8_t> rest(data);
      for (std::size_t len : want) {
        const std::size_t n = std::min(rest.size(), params.max);
        if (n > params.min) {
          const std::size_t to = n & ~std::size_t{1};
          std::uint64_t hash = 0;
          std::size_t pos = params.min & ~std::size_t{1};
          std::size_t got = n;
          for (std::size_t piece = 2; pos < to; piece = piece * 3 + 2) {
            const std::size_t step_to = std::min(to, pos + piece);
            const std::size_t cut = fastcdc_search(params, rest, pos, step_to, hash);
            if (cut < step_to) {
              got = cut;
              break;
            }
            pos = step_to;
          }
          ASSERT_EQ(got, len) << what << " in pieces, offset " << data.size() - rest.size();
        }
        rest = rest.subspan(len);
      }
    }
  }
};

TEST_F(FastCdcKernels, ActivePathIsSupportedAndForcingAnUnsupportedOneFails) {
  EXPECT_TRUE(fastcdc_path_supported(FastCdcPath::portable));
  EXPECT_TRUE(fastcdc_path_supported(fastcdc_active_path()));
  for (FastCdcPath p : {FastCdcPath::portable, FastCdcPath::avx2, FastCdcPath::avx512}) {
    const FastCdcPath before = fastcdc_active_path();
    EXPECT_EQ(fastcdc_force_path(p), fastcdc_path_supported(p));
    if (!fastcdc_path_supported(p)) {
      EXPECT_EQ(fastcdc_active_path(), before);
    }
  }
}

TEST_F(FastCdcKernels, ReferenceImageCutsAlike) {
  const auto data = read_testdata("SekienAkashita.jpg");
  if (data.empty()) GTEST_SKIP() << "SekienAkashita.jpg not found in " << TAVRA_TESTDATA_DIR;
  if (vector_paths().empty()) GTEST_SKIP() << "no vector kernel on this CPU";
  struct Case {
    std::uint32_t min, avg, max;
    unsigned level;
    std::uint64_t seed;
  };
  for (const Case& c : {Case{4096, 16384, 65535, 1, 0}, Case{4096, 16384, 65535, 1, 666},
                        Case{64, 256, 1024, 1, 0}, Case{64, 256, 1024, 3, 0}, Case{8192, 16384, 32768, 3, 0},
                        Case{16384, 65536, 262144, 0, 0}}) {
    const GearTable table = seeded_gear_table(c.seed);
    expect_same_cuts(data, fastcdc_params(c.min, c.avg, c.max, c.level, table),
                     "SekienAkashita " + std::to_string(c.avg) + " level " + std::to_string(c.level));
  }
}

TEST_F(FastCdcKernels, RandomAndPatternedDataCutsAlike) {
  if (vector_paths().empty()) GTEST_SKIP() << "no vector kernel on this CPU";
  // Random bytes, then runs that no mask matches (zeros) or that repeat a short pattern, so
  // cuts fall at max, right after min, and at every offset inside the vector blocks.
  std::mt19937_64 rng(5);
  std::vector<std::uint8_t> data(3 << 20);
  for (auto& b : data) b = static_cast<std::uint8_t>(rng());
  std::fill(data.begin() + 1000000, data.begin() + 1300000, 0);
  for (std::size_t i = 2000000; i < 2400000; ++i) data[i] = static_cast<std::uint8_t>(i % 7);
  const GearTable seeded = seeded_gear_table(0x9e3779b97f4a7c15u);
  for (unsigned level : {0u, 1u, 2u, 3u}) {
    expect_same_cuts(data, fastcdc_params(64, 256, 1024, level, standard_gear_table()),
                     "64/256/1K level " + std::to_string(level));
    expect_same_cuts(data, fastcdc_params(2048, 8192, 65536, level, seeded), "2K/8K/64K seeded");
  }
  // The stage command's sizes over more data than one chunk.
  std::vector<std::uint8_t> big(24 << 20);
  for (auto& b : big) b = static_cast<std::uint8_t>(rng());
  expect_same_cuts(big, fastcdc_params(524288, 2097152, 8388608, 1, standard_gear_table()), "512K/2M/8M");

  // A table under which a run of zeros has the hash -gear[0] = 2^47: none of the mask bits in the
  // low 32 set, so every position of the run is a candidate for the kernels' 32-bit filter, yet
  // none is a cut (bit 47 is in both masks).
  const GearTable flooded = seeded_gear_table((std::uint64_t{0} - (std::uint64_t{1} << 47)) ^ standard_gear_table().gear[0]);
  std::fill(big.begin() + (5 << 20), big.begin() + (15 << 20), 0);
  const auto flooded_params = fastcdc_params(524288, 2097152, 8388608, 1, flooded);
  ASSERT_EQ(flooded_params.mask_s & 0xFFFFFFFFu & (std::uint64_t{1} << 47), 0u);
  ASSERT_NE(flooded_params.mask_s & flooded_params.mask_l & (std::uint64_t{1} << 47), 0u);
  expect_same_cuts(big, flooded_params, "512K/2M/8M, zeros a candidate everywhere");
}

}  // namespace
}  // namespace tavra
