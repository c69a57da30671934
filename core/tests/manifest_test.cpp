#include "tavra/manifest.hpp"

#include <gtest/gtest.h>

#include <cstring>

namespace tavra {
namespace {

std::vector<std::uint8_t> bytes_of(std::string_view s) { return {s.begin(), s.end()}; }

ContentId id_n(std::uint8_t n) {
  ContentId id;
  id.bytes.fill(n);
  return id;
}

// Builds an encoded manifest by hand, field by field.
struct Writer {
  std::vector<std::uint8_t> out;
  Writer& raw(std::string_view s) {
    out.insert(out.end(), s.begin(), s.end());
    return *this;
  }
  Writer& u16(std::uint16_t v) {
    out.push_back(static_cast<std::uint8_t>(v));
    out.push_back(static_cast<std::uint8_t>(v >> 8));
    return *this;
  }
  Writer& u32(std::uint32_t v) {
    for (int i = 0; i < 4; ++i) out.push_back(static_cast<std::uint8_t>(v >> (8 * i)));
    return *this;
  }
  Writer& path(std::string_view p) { return u16(static_cast<std::uint16_t>(p.size())).raw(p); }
};

std::string parse_error(const std::vector<std::uint8_t>& in) {
  auto r = parse_manifest(in);
  if (r) return "<parsed>";
  EXPECT_EQ(r.error().kind, ErrorKind::other);
  return r.error().message;
}

TEST(Manifest, EmptyManifestIsMagicAndZeroCount) {
  const auto bytes = encode_manifest({});
  EXPECT_EQ(bytes, (std::vector<std::uint8_t>{'t', 'a', 'm', '1', 0, 0, 0, 0}));
  auto parsed = parse_manifest(bytes);
  ASSERT_TRUE(parsed.has_value());
  EXPECT_TRUE(parsed->empty());
}

TEST(Manifest, EncodesTheDocumentedLayout) {
  Manifest m{{"a/b.txt", {{id_n(1), 5}, {id_n(2), 0x01020304}}}, {"empty", {}}};
  const auto bytes = encode_manifest(m);
  Writer w;
  w.raw("tam1").u32(2).path("a/b.txt").u32(2);
  w.out.insert(w.out.end(), 16, 1);
  w.u32(5);
  w.out.insert(w.out.end(), 16, 2);
  w.u32(0x01020304).path("empty").u32(0);
  EXPECT_EQ(bytes, w.out);
  EXPECT_EQ(bytes.size(), 8u + (6 + 7 + 40) + (6 + 5));
}

TEST(Manifest, RoundTripKeepsOrderAndRepeats) {
  // Unsorted, with a repeated path and a repeated chunk: the parser keeps all of it.
  Manifest m{{"z", {{id_n(9), 1}}}, {"a/.b", {{id_n(9), 1}, {id_n(9), 0}}}, {"z", {}}, {"a..b/c", {}},
             {"\xc3\xa9t\xc3\xa9", {{id_n(3), 7}}}};
  const auto bytes = encode_manifest(m);
  auto parsed = parse_manifest(bytes);
  ASSERT_TRUE(parsed.has_value()) << parsed.error().message;
  EXPECT_EQ(*parsed, m);
  EXPECT_EQ(encode_manifest(*parsed), bytes);
}

TEST(Manifest, TruncationAndMagic) {
  EXPECT_EQ(parse_error(bytes_of("tam")), "truncated manifest");
  EXPECT_EQ(parse_error(bytes_of("tam2")), "not a tavra manifest");
  EXPECT_EQ(parse_error(bytes_of("xy")), "truncated manifest");
  EXPECT_EQ(parse_error(bytes_of("tam1")), "truncated manifest");

  // Every proper prefix of a valid manifest is truncated.
  const auto full = encode_manifest({{"a/b", {{id_n(1), 3}}}, {"c", {}}});
  for (std::size_t n = 8; n < full.size(); ++n) {
    std::vector<std::uint8_t> prefix(full.begin(), full.begin() + static_cast<std::ptrdiff_t>(n));
    EXPECT_EQ(parse_error(prefix), "truncated manifest") << n;
  }

  auto extra = full;
  extra.push_back(0);
  EXPECT_EQ(parse_error(extra), "trailing bytes in manifest");
}

TEST(Manifest, HugeCountsDoNotReserveUpFront) {
  // Four million files claimed, none present: a clean failure, not a giant allocation.
  EXPECT_EQ(parse_error(Writer().raw("tam1").u32(4000000).out), "truncated manifest");
  EXPECT_EQ(parse_error(Writer().raw("tam1").u32(0xffffffff).out), "truncated manifest");
  EXPECT_EQ(parse_error(Writer().raw("tam1").u32(1).path("a").u32(0xffffffff).out), "truncated manifest");
}

TEST(Manifest, UnsafePathsAreRefused) {
  for (std::string p : {"a//b", "a/", "./a", "a/../b", "/a", "C:a", "", "a\\b", "..", ".", "a/.", "a/.."}) {
    const auto in = Writer().raw("tam1").u32(1).path(p).u32(0).out;
    EXPECT_EQ(parse_error(in), "unsafe path in manifest: " + p) << p;
    EXPECT_FALSE(is_safe_manifest_path(p)) << p;
  }
  // A NUL byte ends the name at the system's interface: "a\0z" would be written as "a".
  using namespace std::string_literals;
  for (std::string p : {"a\0z"s, "\0"s, "a/\0"s, "\0/b"s}) {
    const auto in = Writer().raw("tam1").u32(1).path(p).u32(0).out;
    EXPECT_EQ(parse_error(in), "unsafe path in manifest: " + p) << p.size();
    EXPECT_FALSE(is_safe_manifest_path(p)) << p.size();
  }
  for (std::string p : {"a/.b", "a..b/c", "...", "a/b/c", ".hidden"}) {
    const auto in = Writer().raw("tam1").u32(1).path(p).u32(0).out;
    EXPECT_TRUE(parse_manifest(in).has_value()) << p;
  }
}

TEST(Manifest, FirstFailureWins) {
  // Not UTF-8 and unsafe at once: the UTF-8 failure comes first.
  EXPECT_EQ(parse_error(Writer().raw("tam1").u32(1).path("/\xff").u32(0).out), "manifest path is not UTF-8");
  // Unsafe, with a truncated chunk list behind it.
  EXPECT_EQ(parse_error(Writer().raw("tam1").u32(1).path("../x").u32(3).out), "unsafe path in manifest: ../x");
  // Surrogates and overlong forms are not UTF-8.
  EXPECT_EQ(parse_error(Writer().raw("tam1").u32(1).path("\xed\xa0\x80").u32(0).out),
            "manifest path is not UTF-8");
  EXPECT_EQ(parse_error(Writer().raw("tam1").u32(1).path("\xc0\xaf").u32(0).out), "manifest path is not UTF-8");
}

TEST(Manifest, LargeManifestRoundTrips) {
  // 100,000 files, 1,000,000 chunk references.
  Manifest m;
  m.reserve(100000);
  std::uint32_t n = 0;
  for (int f = 0; f < 100000; ++f) {
    FileEntry e{"dir" + std::to_string(f % 100) + "/file" + std::to_string(f), {}};
    for (int c = 0; c < 10; ++c) {
      ContentId id;
      std::memcpy(id.bytes.data(), &n, 4);
      e.chunks.push_back({id, n++});
    }
    m.push_back(std::move(e));
  }
  const auto bytes = encode_manifest(m);
  auto parsed = parse_manifest(bytes);
  ASSERT_TRUE(parsed.has_value());
  EXPECT_EQ(parsed->size(), 100000u);
  EXPECT_EQ(*parsed, m);
}

}  // namespace
}  // namespace tavra
