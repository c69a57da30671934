#include "tavra/blake3.hpp"

#include "../src/hash/blake3_kernels.hpp"
#include "tavra/testing/splitmix64.hpp"

#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <regex>
#include <set>
#include <sstream>
#include <string>
#include <vector>

namespace tavra {
namespace {

namespace fs = std::filesystem;

std::string to_hex(const Blake3Digest& d) {
  static const char* digits = "0123456789abcdef";
  std::string s;
  for (std::uint8_t b : d) {
    s += digits[b >> 4];
    s += digits[b & 15];
  }
  return s;
}

std::vector<std::uint8_t> official_input(std::size_t len) {
  std::vector<std::uint8_t> v(len);
  for (std::size_t j = 0; j < len; ++j) v[j] = static_cast<std::uint8_t>(j % 251);
  return v;
}

std::string read_text(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

const char* path_name(Blake3Path p) {
  switch (p) {
    case Blake3Path::portable:
      return "portable";
    case Blake3Path::sse41:
      return "sse41";
    case Blake3Path::avx2:
      return "avx2";
    case Blake3Path::avx512:
      return "avx512";
  }
  return "?";
}

// Input and lengths shared by the oracle and streaming checks.
constexpr std::size_t kMiB = 1024 * 1024;
const std::vector<std::uint8_t>& big_input() {
  static const std::vector<std::uint8_t> data = testing::splitmix64_bytes(7, 8 * kMiB + 1);
  return data;
}

// Lengths around every block boundary of a chunk, around chunk boundaries,
// around power-of-two chunk counts (where subtrees close) and some uneven trees.
std::vector<std::size_t> oracle_lengths() {
  std::set<std::size_t> s;
  for (std::size_t n = 0; n <= 66; ++n) s.insert(n);
  for (std::size_t k = 1; k <= 16; ++k)
    for (std::size_t d : {63, 64, 65}) s.insert(64 * k + d - 64);
  for (std::size_t k = 1; k <= 17; ++k)
    for (std::size_t d : {1023, 1024, 1025}) s.insert(1024 * k + d - 1024);
  for (std::size_t k = 1; k <= 17; ++k) s.insert(1024 * k + 64 * (k % 16));  // mid-chunk block edges
  for (std::size_t chunks = 32; chunks <= 8192; chunks *= 2) {
    s.insert(chunks * 1024);
    s.insert(chunks * 1024 + 1);
    if (chunks <= 1024) {  // past that, trees repeat the 512-chunk subtrees already covered
      s.insert(chunks * 1024 - 1);
      s.insert((chunks - 1) * 1024 + 1);
      s.insert((chunks + 1) * 1024);
    }
  }
  for (std::size_t n : {31744, 102400, 600 * 1024 + 333, 3 * 512 * 1024 + 1, 5 * 1024 * 1024 + 4097}) s.insert(n);
  return {s.begin(), s.end()};
}

// b3sum's digest of the first n bytes of big_input(), for every oracle length,
// from one b3sum run over files written once.
const std::map<std::size_t, std::string>& oracle() {
  static const std::map<std::size_t, std::string> result = [] {
    std::map<std::size_t, std::string> out;
    char tmpl[] = "/tmp/tavra-blake3-XXXXXX";
    const char* dir = mkdtemp(tmpl);
    if (dir == nullptr) return out;
    const auto lengths = oracle_lengths();
    std::string cmd = "/usr/bin/b3sum --no-names";
    for (std::size_t n : lengths) {
      const fs::path p = fs::path(dir) / std::to_string(n);
      std::ofstream f(p, std::ios::binary);
      f.write(reinterpret_cast<const char*>(big_input().data()), static_cast<std::streamsize>(n));
      cmd += ' ';
      cmd += p.string();
    }
    if (FILE* pipe = popen(cmd.c_str(), "r")) {
      char line[256];
      std::size_t i = 0;
      while (i < lengths.size() && std::fgets(line, sizeof line, pipe) != nullptr) {
        out[lengths[i++]] = std::string(line, 64);
      }
      pclose(pipe);
    }
    fs::remove_all(dir);
    if (out.size() != lengths.size()) out.clear();
    return out;
  }();
  return result;
}

class Blake3PathTest : public ::testing::TestWithParam<Blake3Path> {
 protected:
  void SetUp() override {
    saved_ = blake3_active_path();
    if (!blake3_path_supported(GetParam())) GTEST_SKIP() << path_name(GetParam()) << " not supported here";
    ASSERT_TRUE(blake3_force_path(GetParam()));
    ASSERT_EQ(blake3_active_path(), GetParam());
  }
  void TearDown() override { blake3_force_path(saved_); }
  Blake3Path saved_ = Blake3Path::portable;
};

TEST_P(Blake3PathTest, MatchesReferenceData) {
  const fs::path dir = TAVRA_TESTDATA_DIR;
  const std::string readme = read_text(dir / "README.md");
  if (readme.empty()) GTEST_SKIP() << "reference data absent";

  // "Default 32-byte hashes: length 0 af13...; 1 2d3a...; ..."
  const auto at = readme.find("Default 32-byte hashes:");
  ASSERT_NE(at, std::string::npos);
  const std::string line = readme.substr(at, readme.find('\n', at) - at);
  const std::regex pair(R"((\d+) ([0-9a-f]{64}))");
  int vectors = 0;
  for (auto it = std::sregex_iterator(line.begin(), line.end(), pair); it != std::sregex_iterator(); ++it) {
    const std::size_t len = std::stoul((*it)[1].str());
    EXPECT_EQ(to_hex(blake3_hash(official_input(len))), (*it)[2].str()) << "length " << len;
    ++vectors;
  }
  EXPECT_GE(vectors, 5);

  std::smatch m;
  ASSERT_TRUE(std::regex_search(readme, m, std::regex(R"(BLAKE3 of the whole input ([0-9a-f]{64}))")));
  const auto generated = testing::splitmix64_bytes(1, kMiB);
  EXPECT_EQ(to_hex(blake3_hash(generated)), m[1].str());

  // The chunk table of the generated input: offset, length, first 16 bytes of the hash.
  const std::regex row(R"((\d+) (\d+) ([0-9a-f]{32})\n)");
  int rows = 0;
  for (auto it = std::sregex_iterator(readme.begin(), readme.end(), row); it != std::sregex_iterator(); ++it) {
    const std::size_t off = std::stoul((*it)[1].str());
    const std::size_t len = std::stoul((*it)[2].str());
    ASSERT_LE(off + len, generated.size());
    const auto d = blake3_hash(std::span(generated).subspan(off, len));
    EXPECT_EQ(to_hex(d).substr(0, 32), (*it)[3].str()) << "chunk at " << off;
    ++rows;
  }
  EXPECT_GT(rows, 10);

  const std::string jpeg = read_text(dir / "SekienAkashita.jpg");
  if (!jpeg.empty() && std::regex_search(readme, m, std::regex(R"(BLAKE3 ([0-9a-f]{64}))"))) {
    EXPECT_EQ(to_hex(blake3_hash({reinterpret_cast<const std::uint8_t*>(jpeg.data()), jpeg.size()})), m[1].str());
  }
}

TEST_P(Blake3PathTest, MatchesB3sumAcrossBoundaries) {
  if (access("/usr/bin/b3sum", X_OK) != 0) GTEST_SKIP() << "b3sum absent";
  const auto& expected = oracle();
  ASSERT_FALSE(expected.empty()) << "b3sum run failed";
  const std::span<const std::uint8_t> all(big_input());
  for (const auto& [len, hex] : expected) {
    EXPECT_EQ(to_hex(blake3_hash(all.first(len))), hex) << "length " << len;
  }
}

// Feeding the same bytes in uneven pieces must not change the digest: pieces
// that end mid-block, on block and chunk edges, and on subtree edges.
TEST_P(Blake3PathTest, StreamingEqualsOneShot) {
  const std::span<const std::uint8_t> all(big_input());
  const std::vector<std::size_t> patterns[] = {
      {1},
      {63, 1, 64, 65, 1023, 1025, 7},
      {1024, 2048, 1, 4096, 3, 65536},
      {100000, 524288, 1048576 + 64, 17},
      {2048},
  };
  for (std::size_t len : {std::size_t{0}, std::size_t{1}, std::size_t{1024}, std::size_t{5000},
                          std::size_t{131073}, 3 * kMiB + 511}) {
    const auto want = blake3_hash(all.first(len));
    for (const auto& pattern : patterns) {
      if (pattern.size() == 1 && pattern[0] == 1 && len > 5000) continue;  // byte-at-a-time only where cheap
      Blake3Hasher h;
      std::size_t pos = 0;
      for (std::size_t i = 0; pos < len; ++i) {
        const std::size_t take = std::min(pattern[i % pattern.size()], len - pos);
        h.update(all.subspan(pos, take));
        pos += take;
      }
      EXPECT_EQ(to_hex(h.finalize()), to_hex(want)) << "length " << len << ", first piece " << pattern[0];
    }
  }

  // Every two-piece split of a few chunks, with an empty update thrown in.
  const std::size_t len = 3 * 1024 + 7;
  const auto want = blake3_hash(all.first(len));
  for (std::size_t cut = 0; cut <= len; ++cut) {
    Blake3Hasher h;
    h.update(all.first(cut));
    h.update({});
    h.update(all.subspan(cut, len - cut));
    ASSERT_EQ(to_hex(h.finalize()), to_hex(want)) << "cut at " << cut;
  }
}

INSTANTIATE_TEST_SUITE_P(AllPaths, Blake3PathTest,
                         ::testing::Values(Blake3Path::portable, Blake3Path::sse41, Blake3Path::avx2,
                                           Blake3Path::avx512),
                         [](const auto& info) { return std::string(path_name(info.param)); });

// Whole-input tests never reach a block counter past 2^32; check the carry into
// the high word directly, with a count that also walks every narrower fallback.
TEST(Blake3Kernels, AgreeWithPortableAcrossCounterCarry) {
  using namespace blake3_detail;
  const std::pair<Blake3Path, HashManyFn> kernels[] = {
#if defined(TAVRA_BLAKE3_X86)
      {Blake3Path::sse41, hash_many_sse41},
      {Blake3Path::avx2, hash_many_avx2},
      {Blake3Path::avx512, hash_many_avx512},
#endif
      {Blake3Path::portable, hash_many_portable},
  };
  constexpr std::size_t count = 16 + 8 + 4 + 3;
  const auto input = testing::splitmix64_bytes(3, count * kChunkLen);
  for (const auto& [path, fn] : kernels) {
    if (!blake3_path_supported(path)) continue;
    std::vector<std::uint8_t> want(count * 32), got(count * 32);
    // Chunks: counter per input, crossing 2^32 part-way through a pass.
    hash_many_portable(input.data(), kChunkLen, count, 16, kIv, 0xFFFFFFF8u, true, 0, kChunkStart, kChunkEnd,
                       want.data());
    fn(input.data(), kChunkLen, count, 16, kIv, 0xFFFFFFF8u, true, 0, kChunkStart, kChunkEnd, got.data());
    EXPECT_EQ(got, want) << path_name(path) << " chunks";
    // Parents: one block each, shared counter, the parent flag only.
    hash_many_portable(input.data(), kBlockLen, count, 1, kIv, 0, false, kParent, 0, 0, want.data());
    fn(input.data(), kBlockLen, count, 1, kIv, 0, false, kParent, 0, 0, got.data());
    EXPECT_EQ(got, want) << path_name(path) << " parents";
  }
}

TEST(Blake3Dispatch, DefaultIsTheWidestSupportedPath) {
  EXPECT_TRUE(blake3_path_supported(Blake3Path::portable));
  Blake3Path best = Blake3Path::portable;
  for (Blake3Path p : {Blake3Path::sse41, Blake3Path::avx2, Blake3Path::avx512}) {
    if (blake3_path_supported(p)) best = p;
  }
  EXPECT_EQ(blake3_active_path(), best);
  for (Blake3Path p : {Blake3Path::portable, Blake3Path::sse41, Blake3Path::avx2, Blake3Path::avx512}) {
    EXPECT_EQ(blake3_force_path(p), blake3_path_supported(p)) << path_name(p);
  }
  EXPECT_TRUE(blake3_force_path(best));
}

}  // namespace
}  // namespace tavra
