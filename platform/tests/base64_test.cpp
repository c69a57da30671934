// Base64 both ways: the standard vectors, and the texts the decoder refuses so that each value
// has exactly one text.

#include "tavra/platform/base64.hpp"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

namespace {

using tavra::platform::base64_decode;
using tavra::platform::base64_encode;

TEST(Base64, StandardVectorsRoundTrip) {
  const std::vector<std::pair<std::string, std::string>> vectors = {
      {"", ""},         {"f", "Zg=="},         {"fo", "Zm8="},          {"foo", "Zm9v"},
      {"foob", "Zm9vYg=="}, {"fooba", "Zm9vYmE="}, {"foobar", "Zm9vYmFy"},
      {std::string("\x00\xff\xfe\x3e\x3f", 5), "AP/+Pj8="},  // every byte value's digits, + and /
  };
  for (const auto& [bytes, text] : vectors) {
    EXPECT_EQ(base64_encode(bytes), text);
    EXPECT_EQ(base64_decode(text), std::optional<std::string>(bytes)) << text;
  }
}

TEST(Base64, RefusesWhatIsNotCanonicalPaddedText) {
  for (const std::string text : {"Zg", "Zg=", "Zm9", "Zh==", "Zm9=", "Zg==Zg==", "Z===", "Zm-v", "Zm_v", "Zm9v ",
                                 "=Zm9", "Zm=v"}) {
    EXPECT_EQ(base64_decode(text), std::nullopt) << text;
  }
}

}  // namespace
