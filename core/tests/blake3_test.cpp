#include "tavra/blake3.hpp"

#include "tavra/base/hex.hpp"
#include "tavra/testing/splitmix64.hpp"
#include "tavra/testing/temp_folder.hpp"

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
    const tavra::testing::TempFolder dir("tavra-blake3");
    const auto lengths = oracle_lengths();
    std::string cmd = "/usr/bin/b3sum --no-names";
    for (std::size_t n : lengths) {
      const fs::path p = dir.path() / std::to_string(n);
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
    if (out.size() != lengths.size()) out.clear();
    return out;
  }();
  return result;
}

TEST(Blake3, MatchesReferenceData) {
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

TEST(Blake3, MatchesB3sumAcrossBoundaries) {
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
TEST(Blake3, StreamingEqualsOneShot) {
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

// The hasher is a value: a copy taken mid-stream goes on from the same state,
// and neither copy disturbs the other.
TEST(Blake3, CopiedHasherGoesOnIndependently) {
  const std::span<const std::uint8_t> all(big_input());
  Blake3Hasher h;
  h.update(all.first(5000));
  Blake3Hasher copy = h;
  h.update(all.subspan(5000, 70000));
  copy.update(all.subspan(5000, 1));
  EXPECT_EQ(to_hex(h.finalize()), to_hex(blake3_hash(all.first(75000))));
  EXPECT_EQ(to_hex(copy.finalize()), to_hex(blake3_hash(all.first(5001))));
}

}  // namespace
}  // namespace tavra
