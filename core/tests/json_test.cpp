/*
 * Exercises a JSON reader and writer driven by Record specialisations. Each specialisation gives a
 * type a display name and an ordered field list. read<T> accepts a record as an object in any key
 * order or as a positional array in field order. Failures carry a message and, when displayed, a
 * line and column. write_compact and write_pretty emit keys in field order. Value holds an
 * arbitrary document and round-trips it.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <limits>
#include <optional>
#include <string>
#include <vector>

#include "tavra/json.hpp"

namespace {

// expires_secs is optional, so it may be null or absent in an object and may be left off the end
// of an array.
struct Login {
  std::string name;
  std::string token;
  std::optional<std::int64_t> expires_secs;
  friend bool operator==(const Login&, const Login&) = default;
};

// A single-field record that keeps key and type error cases small.
struct Ident {
  std::string name;
};

// One field per scalar kind checked in TypeRules; the defaults let a record be built field by
// field when writing.
struct Numbers {
  std::uint64_t size = 0;
  std::int64_t at = 0;
  std::uint32_t count = 0;
  bool flag = false;
  std::optional<std::string> note;
};

struct Target {
  std::string game;
  std::string path;
  friend bool operator==(const Target&, const Target&) = default;
};

// Both fields are read with field_or_default, so either may be left out.
struct Prefs {
  std::string game;
  std::vector<Target> targets;
  friend bool operator==(const Prefs&, const Prefs&) = default;
};

}  // namespace

// The name shows in type errors ("struct LoginReply"), and the field order fixes array positions
// and output order.
template <>
struct tavra::json::Record<Login> {
  static constexpr std::string_view name = "LoginReply";
  static constexpr auto fields = std::make_tuple(field("name", &Login::name), field("token", &Login::token),
                                                 field("expires_secs", &Login::expires_secs));
};

template <>
struct tavra::json::Record<Ident> {
  static constexpr std::string_view name = "Whoami";
  static constexpr auto fields = std::make_tuple(field("name", &Ident::name));
};

template <>
struct tavra::json::Record<Numbers> {
  static constexpr std::string_view name = "Numbers";
  // The order here matches both numbers_with and the expected compact output.
  static constexpr auto fields =
      std::make_tuple(field("size", &Numbers::size), field("at", &Numbers::at), field("count", &Numbers::count),
                      field("flag", &Numbers::flag), field("note", &Numbers::note));
};

template <>
struct tavra::json::Record<Target> {
  static constexpr std::string_view name = "Target";
  static constexpr auto fields = std::make_tuple(field("game", &Target::game), field("path", &Target::path));
};

template <>
struct tavra::json::Record<Prefs> {
  static constexpr std::string_view name = "Prefs";
  // A missing key leaves the member default-constructed, but an explicit null or a repeated key is
  // still rejected.
  static constexpr auto fields =
      std::make_tuple(field_or_default("game", &Prefs::game), field_or_default("targets", &Prefs::targets));
};

namespace tavra::json {
namespace {

template <class T>
std::string failure(std::string_view text) {
  auto r = read<T>(text);
  return r ? "read" : r.error().display();
}

// A valid Numbers object with one key replaced.
std::string numbers_with(const std::string& key, const std::string& value) {
  // Yields {"size":1,"at":2,"count":3,"flag":true,"note":null}; numbers_with("flag","1") puts 1 in
  // place of true. A key that is not listed changes nothing.
  std::string fields[][2] = {{"size", "1"}, {"at", "2"}, {"count", "3"}, {"flag", "true"}, {"note", "null"}};
  std::string out = "{";
  for (auto& f : fields) {
    // The object already holds "{" (size 1), so a comma goes before every field but the first.
    if (out.size() > 1) out += ",";
    out += "\"" + f[0] + "\":" + (f[0] == key ? value : f[1]);
  }
  return out + "}";
}

// reader runs a read of one target type and returns the failure text, or "read" on success.
struct Case {
  const char* input;
  std::function<std::string(std::string_view)> reader;
  const char* expected;
};

// Each adapter is a failure<T> instantiation stored as a plain function pointer.
const auto as_login = failure<Login>;
const auto as_ident = failure<Ident>;
const auto as_numbers = failure<Numbers>;
const auto as_logins = failure<std::vector<Login>>;
const auto as_strings = failure<std::vector<std::string>>;
const auto as_value = failure<Value>;

TEST(JsonRead, RecordMessagesAndPositions) {
  // The column counts characters consumed, so an empty document is at column 0 and "{}" ends at 2.
  // A scalar of the wrong type is reported just after its token, while a sequence or map is
  // reported before its opening bracket. A missing field is reported at the object's end, and a
  // repeated key right after that key. Array forms must match the field count exactly.
  const Case cases[] = {
      {"", as_login, "EOF while parsing a value at line 1 column 0"},
      {"  \n ", as_login, "EOF while parsing a value at line 2 column 1"},
      {"{}", as_login, "missing field `name` at line 1 column 2"},
      {R"({"token":"t"})", as_login, "missing field `name` at line 1 column 13"},
      {R"({"name":"a"})", as_login, "missing field `token` at line 1 column 12"},
      {R"({"name":"a","name":"b"})", as_ident, "duplicate field `name` at line 1 column 18"},
      {R"({"name":"a","token":"t","expires_secs":null,"expires_secs":null})", as_login,
       "duplicate field `expires_secs` at line 1 column 58"},
      {R"(["a","b"])", as_login, "invalid length 2, expected struct LoginReply with 3 elements at line 1 column 9"},
      {"[]", as_ident, "invalid length 0, expected struct Whoami with 1 element at line 1 column 2"},
      {R"(["a","b",null,1])", as_login, "trailing characters at line 1 column 15"},
      {R"(["a","b",null,])", as_login, "trailing comma at line 1 column 15"},
      {R"("abc")", as_ident, "invalid type: string \"abc\", expected struct Whoami at line 1 column 5"},
      {"12", as_ident, "invalid type: integer `12`, expected struct Whoami at line 1 column 2"},
      {" true", as_ident, "invalid type: boolean `true`, expected struct Whoami at line 1 column 5"},
      {"null", as_ident, "invalid type: null, expected struct Whoami at line 1 column 4"},
      {R"({"name":"a"} x)", as_ident, "trailing characters at line 1 column 14"},
      {R"({"name":"a"}{})", as_ident, "trailing characters at line 1 column 13"},
      {"{\n  \"name\": 5\n}", as_ident, "invalid type: integer `5`, expected a string at line 2 column 11"},
      {R"({"name":null})", as_ident, "invalid type: null, expected a string at line 1 column 12"},
      {R"({"name":[1]})", as_ident, "invalid type: sequence, expected a string at line 1 column 8"},
      {R"({"name":{"a":1}})", as_ident, "invalid type: map, expected a string at line 1 column 8"},
      {R"({"name":"a\"\\\n\u0001"})", as_numbers, "missing field `size` at line 1 column 24"},
      // Lists.
      {"{}", as_logins, "invalid type: map, expected a sequence at line 1 column 0"},
      {R"("x")", as_strings, "invalid type: string \"x\", expected a sequence at line 1 column 3"},
      {R"([{"name":"a","token":"b"},{"name":"a"}])", as_logins, "missing field `token` at line 1 column 38"},
      {R"(["a",1])", as_strings, "invalid type: integer `1`, expected a string at line 1 column 6"},
      {R"(["a" "b"])", as_strings, "expected `,` or `]` at line 1 column 6"},
      {R"(["a",])", as_strings, "trailing comma at line 1 column 6"},
      {R"(["a")", as_strings, "EOF while parsing a list at line 1 column 4"},
  };
  // The input is streamed on failure so a mismatch names its case.
  for (const auto& c : cases) EXPECT_EQ(c.reader(c.input), c.expected) << c.input;
}

// Checked by bare message without position. A fraction, an exponent, -0 or anything beyond u64 is
// read as floating point and printed that way. A negative or too-large integer is an invalid
// value, and 1e400 is out of range whatever the target.
TEST(JsonRead, TypeRules) {
  const struct {
    const char* key;
    const char* value;
    const char* expected;  // nullptr: reads
  } cases[] = {
      {"size", "18446744073709551615", nullptr},
      {"size", "-1", "invalid value: integer `-1`, expected u64"},
      {"size", "1.5", "invalid type: floating point `1.5`, expected u64"},
      {"size", "1e3", "invalid type: floating point `1000.0`, expected u64"},
      {"size", "-0", "invalid type: floating point `-0.0`, expected u64"},
      {"size", "18446744073709551616", "invalid type: floating point `18446744073709552000.0`, expected u64"},
      {"size", "\"1\"", "invalid type: string \"1\", expected u64"},
      {"size", "null", "invalid type: null, expected u64"},
      {"at", "-9223372036854775808", nullptr},
      {"at", "9223372036854775807", nullptr},
      {"at", "9223372036854775808", "invalid value: integer `9223372036854775808`, expected i64"},
      {"at", "-9223372036854775809", "invalid type: floating point `-9223372036854776000.0`, expected i64"},
      {"count", "4294967295", nullptr},
      {"count", "4294967296", "invalid value: integer `4294967296`, expected u32"},
      {"flag", "false", nullptr},
      {"flag", "1", "invalid type: integer `1`, expected a boolean"},
      {"flag", "\"true\"", "invalid type: string \"true\", expected a boolean"},
      {"note", "\"x\"", nullptr},
      {"note", "0.25", "invalid type: floating point `0.25`, expected a string"},
      {"note", "1e400", "number out of range"},
  };
  for (const auto& c : cases) {
    std::string text = numbers_with(c.key, c.value);
    auto r = read<Numbers>(text);
    if (c.expected == nullptr) {
      // gtest builds the streamed text only when the check fails, so error() is reached only after
      // a failed read.
      EXPECT_TRUE(r) << text << ": " << r.error().display();
    } else {
      ASSERT_FALSE(r) << text;
      EXPECT_EQ(r.error().message, c.expected) << text;
    }
  }
  // The extreme values must land exactly in the members, not merely be accepted.
  auto big = read<Numbers>(numbers_with("size", "18446744073709551615"));
  EXPECT_EQ(big->size, std::numeric_limits<std::uint64_t>::max());
  auto low = read<Numbers>(numbers_with("at", "-9223372036854775808"));
  EXPECT_EQ(low->at, std::numeric_limits<std::int64_t>::min());
}

TEST(JsonRead, SyntaxErrors) {
  // Unknown keys are skipped but still fully parsed. A lone or unpaired surrogate, raw control
  // characters, malformed UTF-8 and encoded surrogates are all rejected. Numbers follow the strict
  // grammar: no leading zero, no bare point or exponent.
  const Case cases[] = {
      {R"({"name":"a",})", as_ident, "trailing comma at line 1 column 13"},
      {R"({"name" "a"})", as_ident, "expected `:` at line 1 column 9"},
      {R"({"name":"a" "b":1})", as_ident, "expected `,` or `}` at line 1 column 13"},
      {R"({1:2})", as_ident, "key must be a string at line 1 column 2"},
      {R"({"name":"a)", as_ident, "EOF while parsing a string at line 1 column 10"},
      {R"({"name":"a")", as_ident, "EOF while parsing an object at line 1 column 11"},
      {R"({"name":)", as_ident, "EOF while parsing a value at line 1 column 8"},
      {R"({"name":"\q"})", as_ident, "invalid escape at line 1 column 11"},
      {R"({"name":"\u12G4"})", as_ident, "invalid escape at line 1 column 14"},
      {R"({"name":"\udc00"})", as_ident, "lone leading surrogate in hex escape at line 1 column 15"},
      {R"({"name":"\ud800x"})", as_ident, "unexpected end of hex escape at line 1 column 16"},
      {R"({"name":"\ud800\u0041"})", as_ident, "lone leading surrogate in hex escape at line 1 column 21"},
      {"{\"name\":\"a\tb\"}", as_ident,
       "control character (\\u0000-\\u001F) found while parsing a string at line 1 column 11"},
      {"{\"name\":\"\xff\"}", as_ident, "invalid unicode code point at line 1 column 11"},
      {"{\"name\":\"\xed\xa0\x80\"}", as_ident, "invalid unicode code point at line 1 column 13"},
      {R"({"name":nul})", as_ident, "expected ident at line 1 column 12"},
      {R"({"name":x})", as_ident, "expected value at line 1 column 9"},
      {"[01]", as_value, "invalid number at line 1 column 3"},
      {"[1.]", as_value, "invalid number at line 1 column 4"},
      {"[-]", as_value, "invalid number at line 1 column 3"},
      {"[1e]", as_value, "invalid number at line 1 column 4"},
      {"1.", as_value, "EOF while parsing a value at line 1 column 2"},
      // Unknown keys are skipped, but only when well-formed.
      {R"({"x":[1,],"name":"a"})", as_ident, "expected value at line 1 column 9"},
      {R"({"x":{"a" 1},"name":"a"})", as_ident, "expected `:` at line 1 column 11"},
      {R"({"x":{"a":1 "b":2},"name":"a"})", as_ident, "expected `,` or `}` at line 1 column 13"},
      {R"({"x":[1 2],"name":"a"})", as_ident, "expected `,` or `]` at line 1 column 9"},
      {R"({"x":[[)", as_ident, "EOF while parsing a list at line 1 column 7"},
      {R"({"x":"\z","name":"a"})", as_ident, "invalid escape at line 1 column 8"},
  };
  for (const auto& c : cases) EXPECT_EQ(c.reader(c.input), c.expected) << c.input;
}

TEST(JsonRead, NestingIsLimitedButSkippingIsNot) {
  // 127 nested arrays read, but the 128th level fails right at its bracket.
  EXPECT_EQ(as_value(std::string(127, '[') + std::string(127, ']')), "read");
  EXPECT_EQ(as_value(std::string(128, '[') + std::string(128, ']')),
            "recursion limit exceeded at line 1 column 128");
  // An unknown key may hold any depth: skipping keeps no call stack per level.
  std::string deep = R"({"x":)" + std::string(200000, '[') + std::string(200000, ']') + R"(,"name":"a"})";
  EXPECT_EQ(as_ident(deep), "read");
  std::string deep_objects;
  for (int i = 0; i < 100000; ++i) deep_objects += R"({"k":)";
  deep_objects += "1" + std::string(100000, '}');
  EXPECT_EQ(as_ident(R"({"x":)" + deep_objects + R"(,"name":"a"})"), "read");
}

TEST(JsonRead, ObjectAndArrayForms) {
  Login expected{"ann", "t1", std::nullopt};
  // Each form gives the same Login: any key order, null or absent optional, positional array,
  // nested unknown values with "}" inside strings. Key matching is case-sensitive, so "Name" is
  // skipped.
  const char* same[] = {
      R"({"name":"ann","token":"t1"})",
      R"({"token":"t1","expires_secs":null,"name":"ann"})",
      R"( ["ann","t1",null] )",
      "\r\n\t{ \"extra\" : {\"a\":[1,-2.5e-3,true,false,null,\"}\",{}]}, \"name\" : \"ann\",\"token\":\"t1\",\"z\":[]}\n",
      R"({"Name":"x","name":"ann","token":"t1"})",
  };
  for (const char* text : same) {
    auto r = read<Login>(text);
    ASSERT_TRUE(r) << text << ": " << r.error().display();
    EXPECT_EQ(*r, expected) << text;
  }
  auto with_expiry = read<Login>(R"(["a","b",3600])");
  ASSERT_TRUE(with_expiry);
  EXPECT_EQ(with_expiry->expires_secs, 3600);

  // One list may mix object and array forms; whitespace inside an empty list is allowed.
  auto list = read<std::vector<Login>>(R"([{"name":"a","token":"b"},["c","d",-5]])");
  ASSERT_TRUE(list);
  EXPECT_EQ(*list, (std::vector<Login>{{"a", "b", std::nullopt}, {"c", "d", -5}}));
  EXPECT_EQ(read<std::vector<Login>>(" [ ] ")->size(), 0u);
}

TEST(JsonRead, StringEscapesAreDecoded) {
  auto r = read<std::vector<std::string>>(R"(["\"\\\/\b\f\n\r\t", "\u00e9\u20ac", "\ud83d\ude00", "\u0000", "é€😀"])");
  ASSERT_TRUE(r) << r.error().display();
  EXPECT_EQ(*r, (std::vector<std::string>{"\"\\/\b\f\n\r\t", "é€", "😀", std::string(1, '\0'), "é€😀"}));
  // Keys are compared after unescaping.
  auto key = read<Ident>(R"({"n\u0061me":"x"})");
  ASSERT_TRUE(key);
  EXPECT_EQ(key->name, "x");
}

TEST(JsonRead, DefaultedFieldsMayBeLeftOut) {
  const struct {
    const char* input;
    Prefs expected;
  } cases[] = {
      {"{}", {}},
      {"[]", {}},
      {R"({"game":"g"})", {"g", {}}},
      {R"(["g"])", {"g", {}}},
      {R"({"targets":[{"game":"g","path":"/p"}],"other":1})", {"", {{"g", "/p"}}}},
      {R"(["g",[["h","/q"]]])", {"g", {{"h", "/q"}}}},
  };
  for (const auto& c : cases) {
    auto r = read<Prefs>(c.input);
    ASSERT_TRUE(r) << c.input << ": " << r.error().display();
    EXPECT_EQ(*r, c.expected) << c.input;
  }
  // Defaults apply only to Prefs' own fields; the nested Target still requires path.
  EXPECT_EQ(failure<Prefs>(R"({"targets":[{"game":"g"}]})"), "missing field `path` at line 1 column 24");
  EXPECT_EQ(failure<Prefs>(R"({"game":null})"), "invalid type: null, expected a string at line 1 column 12");
  EXPECT_EQ(failure<Prefs>(R"({"game":"a","game":"b"})"), "duplicate field `game` at line 1 column 18");
}

TEST(JsonWrite, CompactRecordsKeepFieldOrderAndNulls) {
  // An empty optional is written as null rather than omitted.
  EXPECT_EQ(write_compact(Login{"a", "b", std::nullopt}), R"({"name":"a","token":"b","expires_secs":null})");
  EXPECT_EQ(write_compact(Numbers{std::numeric_limits<std::uint64_t>::max(), std::numeric_limits<std::int64_t>::min(),
                                  7, true, "n"}),
            R"({"size":18446744073709551615,"at":-9223372036854775808,"count":7,"flag":true,"note":"n"})");
  EXPECT_EQ(write_compact(std::vector<Login>{}), "[]");
  EXPECT_EQ(write_compact(std::vector<std::string>{"a", "b"}), R"(["a","b"])");
  EXPECT_EQ(write_compact(Prefs{"g", {{"h", "/p"}}}), R"({"game":"g","targets":[{"game":"h","path":"/p"}]})");
}

// Only the quote, the backslash and control characters below 0x20 are escaped. Slash, DEL and
// non-ASCII text stay raw, and each output reads back to the input.
TEST(JsonWrite, EscapesOnlyWhatJsonRequires) {
  const struct {
    std::string in;
    const char* out;
  } cases[] = {
      {"plain", R"("plain")"},
      {"q\"b\\s/", R"("q\"b\\s/")"},
      {"\b\f\n\r\t", R"("\b\f\n\r\t")"},
      {std::string("\0\x01\x1f", 3), R"("\u0000\u0001\u001f")"},
      {"\x7f", "\"\x7f\""},
      {"é€😀 <tag> &", "\"é€😀 <tag> &\""},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(write_compact(c.in), c.out);
    EXPECT_EQ(read<std::string>(c.out).value(), c.in);
  }
}

TEST(JsonWrite, PrettyLayout) {
  Prefs prefs{"g\"1", {{"a", "C:\\x"}, {"b", "/y"}}};
  // Two-space indent per level and ": " after keys, with no trailing newline.
  EXPECT_EQ(write_pretty(prefs),
            "{\n"
            "  \"game\": \"g\\\"1\",\n"
            "  \"targets\": [\n"
            "    {\n"
            "      \"game\": \"a\",\n"
            "      \"path\": \"C:\\\\x\"\n"
            "    },\n"
            "    {\n"
            "      \"game\": \"b\",\n"
            "      \"path\": \"/y\"\n"
            "    }\n"
            "  ]\n"
            "}");
  // Empty containers stay on one line.
  EXPECT_EQ(write_pretty(Prefs{}), "{\n  \"game\": \"\",\n  \"targets\": []\n}");
  EXPECT_EQ(write_pretty(Login{"n", "t", std::nullopt}),
            "{\n  \"name\": \"n\",\n  \"token\": \"t\",\n  \"expires_secs\": null\n}");
  // The kind is set by hand so the writer emits an empty object.
  Value empty_object;
  empty_object.kind = Value::Kind::object;
  EXPECT_EQ(write_pretty(empty_object), "{}");
  EXPECT_EQ(write_pretty(std::vector<std::string>{}), "[]");
  EXPECT_EQ(read<Prefs>(write_pretty(prefs)).value(), prefs);
}

TEST(JsonValue, ReadsAnyDocumentAndWritesItBack) {
  // The key "a" appears twice and both members are kept, giving 4 members; find returns the first,
  // which is the 8-item array.
  const char* text = R"({"a":[1,-2,1.5,"s",true,false,null,{}],"b":{"c":[]},"a":0,"big":18446744073709551615})";
  auto v = read<Value>(text);
  ASSERT_TRUE(v) << v.error().display();
  ASSERT_EQ(v->kind, Value::Kind::object);
  ASSERT_EQ(v->members.size(), 4u);
  const Value* a = v->find("a");
  ASSERT_NE(a, nullptr);
  ASSERT_EQ(a->items.size(), 8u);
  // A non-negative integer reads as unsigned_integer, while -2 fills int_value.
  EXPECT_EQ(a->items[0].kind, Value::Kind::unsigned_integer);
  EXPECT_EQ(a->items[1].int_value, -2);
  EXPECT_EQ(a->items[2].float_value, 1.5);
  EXPECT_EQ(a->items[3].text, "s");
  EXPECT_TRUE(a->items[6].is_null());
  EXPECT_EQ(v->find("missing"), nullptr);
  // Compact output reproduces the input exactly, including the duplicate key and member order.
  EXPECT_EQ(write_compact(*v), text);
  EXPECT_EQ(read<Value>(write_pretty(*v)).value(), *v);
}

TEST(JsonError, ConvertsToIoErrorWithPosition) {
  auto r = read<Ident>("{}");
  ASSERT_FALSE(r);
  // The converted error has kind other and keeps the position in its text.
  IoError e = to_io_error(r.error());
  EXPECT_EQ(e.kind, ErrorKind::other);
  EXPECT_EQ(e.display(), "missing field `name` at line 1 column 2");
}

}  // namespace
}  // namespace tavra::json
