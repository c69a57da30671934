/*
 * Covers ContentId's hex form: lowercase output that round-trips, uppercase input that is
 * accepted, and each parse error, which is reported as a message. It also checks that the id of
 * data is the leading bytes of its BLAKE3 digest and that ids work as unordered_set keys.
 */
#include "tavra/base/content_id.hpp"

#include <gtest/gtest.h>

#include <unordered_set>

namespace tavra {
namespace {

TEST(ContentId, HexRoundTripsAndIsLowerCase) {
  ContentId id;
  // Each byte is i * 17 + 3, so byte 0 is 03, byte 1 is 20 (hex 14) and byte 15 is 258 mod 256 = 2
  // (hex 02).
  for (std::size_t i = 0; i < 16; ++i) id.bytes[i] = static_cast<std::uint8_t>(i * 17 + 3);
  const std::string hex = id_to_hex(id);
  EXPECT_EQ(hex, "031425364758697a8b9cadbecfe0f102");
  EXPECT_EQ(hex.size(), 32u);
  ASSERT_TRUE(id_from_hex(hex).has_value());
  EXPECT_EQ(*id_from_hex(hex), id);

  std::string upper = hex;
  for (auto& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  // Parsing accepts uppercase digits.
  EXPECT_EQ(*id_from_hex(upper), id);
}

TEST(ContentId, HexErrors) {
  struct Case {
    std::string text;
    std::string error;
  };
  const std::string ok = "00112233445566778899aabbccddeeff";
  // Length is checked before content; the error names the first bad pair when that pair is whole
  // text.
  const Case cases[] = {
      {std::string(31, 'a'), "expected 32 hex chars, got 31"},
      {"", "expected 32 hex chars, got 0"},
      {ok + "0", "expected 32 hex chars, got 33"},
      // A three-byte character across the first pair's boundary.
      {"\xe2\x82\xac" + ok.substr(3), "not hex"},
      // A two-byte character filling one pair is text, but not hex.
      {"\xc3\xa9" + ok.substr(2), "not hex: \xc3\xa9"},
      {"zz" + ok.substr(2), "not hex: zz"},
      {ok.substr(0, 10) + "+1" + ok.substr(12), "not hex: +1"},
      {ok.substr(0, 30) + "-f", "not hex: -f"},
  };
  for (const auto& c : cases) {
    auto r = id_from_hex(c.text);
    ASSERT_FALSE(r.has_value()) << c.text;
    EXPECT_EQ(r.error(), c.error) << c.text;
  }
}

TEST(ContentId, OfDataIsFirstSixteenBytesOfBlake3) {
  // BLAKE3 of the empty input starts af1349b9f5f9a1a6a0404dea36dcc949.
  EXPECT_EQ(id_to_hex(content_id_of({})), "af1349b9f5f9a1a6a0404dea36dcc949");
}

TEST(ContentId, UsableAsHashKey) {
  std::unordered_set<ContentId> set;
  ContentId a, b;
  // Ids differing only in the last byte must hash and compare as distinct, and inserting a twice
  // keeps one entry.
  b.bytes[15] = 1;
  set.insert(a);
  set.insert(b);
  set.insert(a);
  EXPECT_EQ(set.size(), 2u);
}

}  // namespace
}  // namespace tavra
