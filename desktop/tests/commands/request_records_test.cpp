// Reading the fetch and publish argument records.

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "commands/fetch_request.hpp"
#include "commands/publish_request.hpp"

namespace tavra::desktop {
namespace {

using ::testing::HasSubstr;

TEST(FetchRequest, ReadingRules) {
  const FetchRequest abc{"0123", "win64", "main"};
  struct Case {
    const char* text;
    std::optional<FetchRequest> value;
    const char* error = "";
  };
  const Case cases[] = {
      {R"({"buildId":"0123","platform":"win64","stream":"main"})", abc},
      {R"( {"stream":"main","extra":[1,{"a":null}],"platform":"win64","buildId":"0123"} )", abc},
      {R"(["0123","win64","main"])", abc},
      {R"({"buildId":"","platform":"","stream":""})", FetchRequest{}},
      {R"({"buildId":"0123","platform":"win64"})", std::nullopt, "missing field `stream`"},
      {R"({"buildId":"0123","platform":"win64","stream":"a","stream":"b"})", std::nullopt, "duplicate field `stream`"},
      {R"({"buildId":"0123","platform":"win64","stream":null})", std::nullopt, "invalid type: null"},
      {R"(["0123","win64"])", std::nullopt, "invalid length 2"},
      {R"(["0123","win64","main","x"])", std::nullopt, ""},
      {R"({"buildId":"0123","platform":"win64","stream":"main"} x)", std::nullopt, "trailing characters"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    auto got = read_fetch_request(c.text);
    if (c.value) {
      ASSERT_TRUE(got.has_value()) << got.error();
      EXPECT_EQ(*got, *c.value);
    } else {
      ASSERT_FALSE(got.has_value());
      EXPECT_THAT(got.error(), HasSubstr(c.error));
      EXPECT_THAT(got.error(), HasSubstr(" at line 1 column "));
    }
  }
}

TEST(PublishRequest, ReadingRules) {
  PublishRequest full{"0123", " win64 ", "1.0", "r1", "Release", "main", "notes", true};
  PublishRequest bare;
  bare.build_id = "0123";
  bare.platform = "win64";
  struct Case {
    const char* text;
    std::optional<PublishRequest> value;
    const char* error = "";
  };
  const Case cases[] = {
      {R"({"pinned":true,"note":"notes","stream":"main","config":"Release","rev":"r1","version":"1.0",)"
       R"("platform":" win64 ","buildId":"0123"})",
       full},
      {R"(["0123"," win64 ","1.0","r1","Release","main","notes",true])", full},
      {R"({"buildId":"0123","platform":"win64","pinned":false})", bare},
      {R"({"buildId":"0123","platform":"win64","version":null,"rev":null,"config":null,"stream":null,)"
       R"("note":null,"pinned":false,"unknown":"x"})",
       bare},
      {R"(["0123","win64",null,null,null,null,null,false])", bare},
      {R"({"buildId":"0123","platform":"win64"})", std::nullopt, "missing field `pinned`"},
      {R"({"buildId":"0123","platform":"win64","pinned":"true"})", std::nullopt, "invalid type: string"},
      {R"({"buildId":"0123","platform":"win64","pinned":false,"note":3})", std::nullopt, "invalid type: integer"},
      {R"({"buildId":"0123","platform":"win64","pinned":false,"rev":"a","rev":"a"})", std::nullopt,
       "duplicate field `rev`"},
      {R"(["0123","win64",null,null,null,null,false])", std::nullopt, "invalid type: boolean"},
      {R"(["0123","win64",null,null,null,null,null])", std::nullopt, "invalid length 7"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    auto got = read_publish_request(c.text);
    if (c.value) {
      ASSERT_TRUE(got.has_value()) << got.error();
      EXPECT_EQ(*got, *c.value);
    } else {
      ASSERT_FALSE(got.has_value());
      EXPECT_THAT(got.error(), HasSubstr(c.error));
    }
  }
}

}  // namespace
}  // namespace tavra::desktop
