/*
 * Checks the strict UTF-8 validator against a table of byte strings, and how many U+FFFD
 * replacements the lossy converter gives each malformed run.
 */
#include "tavra/base/utf8.hpp"

#include <gtest/gtest.h>

namespace tavra {
namespace {

TEST(Utf8, StrictValidity) {
  struct Case {
    std::string_view bytes;
    bool valid;
  };
  const Case cases[] = {
      {"", true},
      {"plain ascii", true},
      {"\xc3\xa9\xe2\x82\xac\xf0\x9f\x98\x80", true},  // é € 😀
      {"\xf4\x8f\xbf\xbf", true},                      // U+10FFFF
      {"\xc0\xaf", false},                             // overlong
      {"\xe0\x80\xaf", false},                         // overlong
      {"\xed\xa0\x80", false},                         // surrogate
      {"\xf4\x90\x80\x80", false},                     // above U+10FFFF
      {"\xe2\x82", false},                             // truncated
      {"\x80", false},                                 // lone continuation
      {"\xff", false},
  };
  // The input is printed through an escaped std::string, so a failing case names its bytes
  // readably.
  for (const auto& c : cases) EXPECT_EQ(is_valid_utf8(c.bytes), c.valid) << testing::PrintToString(std::string(c.bytes));
}

TEST(Utf8, LossyReplacesEachBadSequenceOnce) {
  EXPECT_EQ(utf8_lossy("a\xe2\x82z"), "a\xef\xbf\xbdz");  // a truncated sequence is one U+FFFD
  // Two invalid lead bytes in a row are separate bad sequences, so each gets its own replacement.
  EXPECT_EQ(utf8_lossy("a\xff\xfe"), "a\xef\xbf\xbd\xef\xbf\xbd");
  EXPECT_EQ(utf8_lossy("\xed\xa0\x80"), "\xef\xbf\xbd\xef\xbf\xbd\xef\xbf\xbd");  // surrogate: byte by byte
  EXPECT_EQ(utf8_lossy("\xc3\xa9t\xc3\xa9"), "\xc3\xa9t\xc3\xa9");
}

}  // namespace
}  // namespace tavra
