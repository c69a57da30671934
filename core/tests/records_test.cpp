#include "tavra/records.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

namespace tavra {
namespace {

using ::testing::HasSubstr;
using ::testing::StartsWith;

template <class T>
std::string read_error(std::string_view json) {
  auto r = read_record<T>(json);
  if (r) return "<read>";
  EXPECT_EQ(r.error().kind, ErrorKind::other);
  return r.error().message;
}

const char* const kBuildJson =
    R"({"id":"00112233445566778899aabbccddeeff","game":"g","platform":"win","version":"1.0","rev":"r9",)"
    R"("config":"ship","size":18446744073709551615,"files":2,"chunks":3,"uploaded_by":"ann",)"
    R"("created_at":-5,"broken":false,"pinned":true,"note":"n\u00e9 \"q\""})";

TEST(Records, BuildInfoObjectAndArrayFormsReadAlikeAndWriteBack) {
  auto obj = read_record<BuildInfo>(kBuildJson);
  ASSERT_TRUE(obj) << obj.error().message;
  EXPECT_EQ(obj->size, 18446744073709551615ULL);
  EXPECT_EQ(obj->created_at, -5);
  EXPECT_EQ(obj->note, std::optional<std::string>("n\xc3\xa9 \"q\""));

  // Writing gives the same keys in field order, compact, non-ASCII as UTF-8.
  EXPECT_EQ(json::write_compact(*obj),
            R"({"id":"00112233445566778899aabbccddeeff","game":"g","platform":"win","version":"1.0","rev":"r9",)"
            R"("config":"ship","size":18446744073709551615,"files":2,"chunks":3,"uploaded_by":"ann",)"
            "\"created_at\":-5,\"broken\":false,\"pinned\":true,\"note\":\"n\xc3\xa9 \\\"q\\\"\"}");

  auto arr = read_record<BuildInfo>(
      R"(["00112233445566778899aabbccddeeff","g","win","1.0","r9","ship",18446744073709551615,2,3,"ann",-5,false,true,"n\u00e9 \"q\""])");
  ASSERT_TRUE(arr) << arr.error().message;
  EXPECT_EQ(*arr, *obj);
}

TEST(Records, AbsentOptionalsAreWrittenAsNull) {
  auto b = read_record<BuildInfo>(
      R"({"pinned":false,"id":"x","game":"g","platform":"p","size":1,"files":1,"chunks":1,)"
      R"("uploaded_by":"u","created_at":7,"broken":true,"extra":{"nested":[1,{"a":null}]}})");
  ASSERT_TRUE(b) << b.error().message;
  EXPECT_EQ(json::write_compact(*b),
            R"({"id":"x","game":"g","platform":"p","version":null,"rev":null,"config":null,"size":1,"files":1,)"
            R"("chunks":1,"uploaded_by":"u","created_at":7,"broken":true,"pinned":false,"note":null})");

  auto s = read_record<StreamInfo>(
      R"({"game":"g","name":"main","platform":"p","build_id":"b","updated_at":3,"description":null})");
  ASSERT_TRUE(s) << s.error().message;
  EXPECT_FALSE(s->description);
  EXPECT_EQ(json::write_compact(*s),
            R"({"game":"g","name":"main","platform":"p","build_id":"b","updated_at":3,"description":null})");
}

TEST(Records, LoginReplyWithoutExpiry) {
  for (const char* json : {R"({"name":"ann","token":"t"})", R"({"token":"t","name":"ann","expires_secs":null})",
                           R"(["ann","t",null])"}) {
    auto r = read_record<LoginReply>(json);
    ASSERT_TRUE(r) << json << ": " << r.error().message;
    EXPECT_EQ(*r, (LoginReply{"ann", "t", std::nullopt})) << json;
  }
  auto with = read_record<LoginReply>(R"({"name":"ann","token":"t","expires_secs":-3600})");
  ASSERT_TRUE(with);
  EXPECT_EQ(with->expires_secs, -3600);
}

TEST(Records, ReaderFailuresNameTheFieldAndPosition) {
  struct Case {
    std::string got;
    std::string want_prefix;
  };
  const Case cases[] = {
      {read_error<LoginReply>("{}"), "missing field `name` at line 1 column 2"},
      {read_error<BuildInfo>("{}"), "missing field `id` at line 1 column 2"},
      {read_error<LoginReply>(R"({"token":"t"})"), "missing field `name`"},
      {read_error<Whoami>(R"({"name":"a","name":"b"})"), "duplicate field `name` at line 1 column "},
      {read_error<LoginReply>(R"(["ann","t"])"), "invalid length 2, expected struct LoginReply with 3 elements"},
      {read_error<Whoami>(R"([])"), "invalid length 0, expected struct Whoami with 1 element"},
      {read_error<Whoami>(R"(["a","b"])"), "trailing characters"},
      {read_error<Whoami>(R"("ann")"), "invalid type: string \"ann\", expected struct Whoami"},
      {read_error<EventInfo>("null"), "invalid type: null, expected struct EventInfo"},
      {read_error<StreamHistoryInfo>("3"), "invalid type: integer `3`, expected struct StreamHistoryInfo"},
      {read_error<Whoami>(R"({"name":null})"), "invalid type: null, expected a string"},
      {read_error<Whoami>(R"({"name":"a"} x)"), "trailing characters"},
      {read_error<Whoami>(""), "EOF while parsing a value at line 1 column 0"},
  };
  for (const auto& c : cases) EXPECT_THAT(c.got, StartsWith(c.want_prefix));
}

TEST(Records, NumberTypeRules) {
  auto with_size = [](const std::string& size) {
    return read_error<BuildInfo>(R"({"id":"x","game":"g","platform":"p","size":)" + size +
                                 R"(,"files":1,"chunks":1,"uploaded_by":"u","created_at":0,"broken":false,"pinned":false})");
  };
  EXPECT_EQ(with_size("0"), "<read>");
  EXPECT_THAT(with_size("-1"), StartsWith("invalid value: integer `-1`, expected u64"));
  EXPECT_THAT(with_size("1.5"), StartsWith("invalid type: floating point `1.5`, expected u64"));
  EXPECT_THAT(with_size("1e3"), StartsWith("invalid type"));
  EXPECT_THAT(with_size("18446744073709551616"), HasSubstr("expected u64"));
  EXPECT_THAT(with_size("\"1\""), StartsWith("invalid type: string \"1\", expected u64"));

  auto at = [](const std::string& v) {
    return read_error<EventInfo>(R"({"at":)" + v + R"(,"who":"w","action":"push","detail":"d"})");
  };
  EXPECT_EQ(at("-9223372036854775808"), "<read>");
  EXPECT_THAT(at("9223372036854775808"), HasSubstr("expected i64"));
  EXPECT_THAT(at("true"), StartsWith("invalid type: boolean `true`, expected i64"));
}

TEST(Records, Lists) {
  auto empty = read_record_list<BuildInfo>(" [ ] ");
  ASSERT_TRUE(empty);
  EXPECT_TRUE(empty->empty());

  auto not_list = read_record_list<BuildInfo>(R"({"id":"x"})");
  ASSERT_FALSE(not_list);
  EXPECT_THAT(not_list.error().message, StartsWith("invalid type: map, expected a sequence"));

  auto events = read_record_list<EventInfo>(
      R"([{"at":2,"who":"b","action":"stream","detail":"y"},[1,"a","push","g","x"]])");
  ASSERT_TRUE(events) << events.error().message;
  ASSERT_EQ(events->size(), 2u);
  EXPECT_EQ((*events)[0].at, 2);
  EXPECT_EQ((*events)[1].game, std::optional<std::string>("g"));
  EXPECT_EQ(json::write_compact(*events),
            R"([{"at":2,"who":"b","action":"stream","game":null,"detail":"y"},)"
            R"({"at":1,"who":"a","action":"push","game":"g","detail":"x"}])");

  // One bad element refuses the whole list.
  auto bad = read_record_list<StreamHistoryInfo>(
      R"([{"game":"g","name":"n","platform":"p","build_id":"b","set_at":1},{"game":"g"}])");
  ASSERT_FALSE(bad);
  EXPECT_THAT(bad.error().message, StartsWith("missing field `name`"));

  auto games = read_string_list(R"(["a","b\u0000c"])");
  ASSERT_TRUE(games);
  EXPECT_EQ(*games, (std::vector<std::string>{"a", std::string("b\0c", 3)}));
  EXPECT_FALSE(read_string_list(R"(["a",1])"));
}

TEST(Records, RequestBodies) {
  EXPECT_EQ(json::write_compact(BuildFlagsBody{std::nullopt, true, std::nullopt}), R"({"broken":null,"pinned":true,"note":null})");
  EXPECT_EQ(json::write_compact(BuildFlagsBody{false, std::nullopt, "tab\there"}), R"({"broken":false,"pinned":null,"note":"tab\there"})");
  EXPECT_EQ(json::write_compact(StreamAdvanceBody{"g", "win", "00112233445566778899aabbccddeeff"}),
            R"({"game":"g","platform":"win","build_id":"00112233445566778899aabbccddeeff"})");
  EXPECT_EQ(json::write_compact(StreamDescriptionBody{"g", "line\nnext"}), R"({"game":"g","description":"line\nnext"})");
  EXPECT_EQ(json::write_compact(P4LoginBody{"ann", "T1"}), R"({"user":"ann","ticket":"T1"})");
  // Bodies read back (the test server reads them).
  auto p4 = read_record<P4LoginBody>(R"({"ticket":"T1","user":"ann"})");
  ASSERT_TRUE(p4);
  EXPECT_EQ(*p4, (P4LoginBody{"ann", "T1"}));
}

}  // namespace
}  // namespace tavra
