// The argument records of fetch, publish, login and p4_login, read the one way the page's calls
// are read: through the dispatcher, with its own texts.

#include <optional>
#include <string>
#include <vector>

#include "commands/command_args.hpp"
#include "commands/fetch.hpp"
#include "commands/publish.hpp"
#include "commands/sign_in.hpp"
#include "dispatch_call.hpp"

namespace tavra::desktop::testing {
namespace {

// One input for a command's `request` argument and what must come of it; `value` and `error` are
// read as alternatives, so a case that reads leaves `error` empty and a refused case leaves
// `value` as `std::nullopt`.
template <class T>
struct ReadCase {
  std::string text;          // the value of the command's "request" key
  std::optional<T> value;    // reads as this, or
  std::string error = "";    // is refused with exactly this text
};

// True for the two prefixes of the dispatcher's own argument refusals, such as the "invalid
// arguments for `fetch`" text, which also starts with "invalid argument". A case that reads must
// fail with some other text, which shows that its command got past reading.
bool dispatcher_refusal(const std::string& text) {
  return text.starts_with("invalid argument") || text.starts_with("missing argument");
}

// Dispatcher fixture in which every command that gets past argument reading fails at once, so any
// case can be tried without a server or saved files.
class RequestRecords : public DispatchTest {
 protected:
  // The session lock is poisoned, so a request that reads reaches its command and ends there at
  // once, before any network or file (p4_login finds no `p4` first).
  RequestRecords() { poison(state_.session); }

  // Wraps each case's text as the value of "request", sends it through the dispatcher and sorts
  // the failure. A case that reads must fail after reading, and its request is then read a second
  // time to be compared with the expected record. A refused case must fail with exactly its text.
  template <class T>
  void check(const std::string& command, const std::vector<ReadCase<T>>& cases) {
    for (const ReadCase<T>& c : cases) {
      SCOPED_TRACE(command + " " + c.text);
      const std::string args = R"({"request":)" + c.text + "}";
      CommandResult got = call(command, args).result();
      // Every case fails, including those that read, because the poisoned lock, or the missing
      // `p4`, stops the command.
      ASSERT_FALSE(got);
      if (c.value) {
        EXPECT_FALSE(dispatcher_refusal(got.error().text)) << got.error().text;
        // The failed call gives no access to what it read, so the same argument text is read again
        // through the dispatcher's reader and compared here.
        auto read = read_command_args(command, args);
        ASSERT_TRUE(read);
        EXPECT_EQ(read_argument<T>(*read, "request"), *c.value);
      } else {
        EXPECT_EQ(got.error(), c.error);
      }
    }
    // Checked once after all cases: none of them reached a save under the home folder.
    EXPECT_FALSE(fs::exists(dot_tavra()));
  }

  // PATH points only at a folder below the test's home, so `p4_login` finds no `p4` executable to
  // run.
  ScopedEnv no_p4_{"PATH", (home_ / "empty-path").string()};
};

// Object keys may come in any order, with unknown keys of any shape ignored and blanks around the
// value allowed. The array form must give exactly the three fields in order: 2 elements fail on
// length and a 4th element is "trailing characters". Text after the object spoils the whole
// argument object, so that refusal names the arguments and a position rather than the field.
TEST_F(RequestRecords, FetchRequestReadingRules) {
  // The record that each of the three well-formed spellings must read as.
  const FetchRequest abc{"0123", "win64", "main"};
  // Prefix shared by every refusal that concerns the field itself rather than the argument text as
  // a whole.
  const std::string bad = "invalid argument `request` for `fetch`: ";
  check<FetchRequest>(
      "fetch",
      {
          {R"({"buildId":"0123","platform":"win64","stream":"main"})", abc},
          {R"( {"stream":"main","extra":[1,{"a":null}],"platform":"win64","buildId":"0123"} )", abc},
          {R"(["0123","win64","main"])", abc},
          {R"({"buildId":"","platform":"","stream":""})", FetchRequest{}},
          {R"({"buildId":"0123","platform":"win64"})", std::nullopt, bad + "missing field `stream`"},
          {R"({"buildId":"0123","platform":"win64","stream":"a","stream":"b"})", std::nullopt,
           bad + "duplicate field `stream`"},
          {R"({"buildId":"0123","platform":"win64","stream":null})", std::nullopt,
           bad + "invalid type: null, expected a string"},
          {R"(["0123","win64"])", std::nullopt, bad + "invalid length 2, expected struct FetchRequest with 3 elements"},
          {R"(["0123","win64","main","x"])", std::nullopt, bad + "trailing characters"},
          {R"({"buildId":"0123","platform":"win64","stream":"main"} x)", std::nullopt,
           "invalid arguments for `fetch`: expected `,` or `}` at line 1 column 66"},
      });
}

// The seven strings are optional, and absent or null reads as unset, while `pinned` is a required
// boolean. The array must fill all eight positions. With 7 elements ending in `false`, the type
// error in the note position is reported before the length; with seven nulls, only the length is
// wrong.
TEST_F(RequestRecords, PublishRequestReadingRules) {
  // The blanks around the platform are kept, which shows reading does not trim.
  PublishRequest full{"0123", " win64 ", "1.0", "r1", "Release", "main", "notes", true};
  // Only the build id and the platform are set; the cases with `pinned` false read as this, so its
  // defaults match nulls and `false`.
  PublishRequest bare;
  bare.build_id = "0123";
  bare.platform = "win64";
  const std::string bad = "invalid argument `request` for `publish`: ";
  check<PublishRequest>(
      "publish",
      {
          {R"({"pinned":true,"note":"notes","stream":"main","config":"Release","rev":"r1","version":"1.0",)"
           R"("platform":" win64 ","buildId":"0123"})",
           full},
          {R"(["0123"," win64 ","1.0","r1","Release","main","notes",true])", full},
          {R"({"buildId":"0123","platform":"win64","pinned":false})", bare},
          {R"({"buildId":"0123","platform":"win64","version":null,"rev":null,"config":null,"stream":null,)"
           R"("note":null,"pinned":false,"unknown":"x"})",
           bare},
          {R"(["0123","win64",null,null,null,null,null,false])", bare},
          {R"({"buildId":"0123","platform":"win64"})", std::nullopt, bad + "missing field `pinned`"},
          {R"({"buildId":"0123","platform":"win64","pinned":"true"})", std::nullopt,
           bad + "invalid type: string \"true\", expected a boolean"},
          {R"({"buildId":"0123","platform":"win64","pinned":false,"note":3})", std::nullopt,
           bad + "invalid type: integer `3`, expected a string"},
          {R"({"buildId":"0123","platform":"win64","pinned":false,"rev":"a","rev":"a"})", std::nullopt,
           bad + "duplicate field `rev`"},
          {R"(["0123","win64",null,null,null,null,false])", std::nullopt,
           bad + "invalid type: boolean `false`, expected a string"},
          {R"(["0123","win64",null,null,null,null,null])", std::nullopt,
           bad + "invalid length 7, expected struct PublishRequest with 8 elements"},
      });
}

// Login reads three fields and keeps the token's blanks; p4_login reads two and refuses a null
// build root.
TEST_F(RequestRecords, SignInRequestsReadTheObjectOrTheArrayFormAndRefuseMalformedOnes) {
  const std::string bad = "invalid argument `request` for `login`: ";
  check<LoginRequest>(
      "login",
      {
          {R"({"buildRoot":"r","x":[1],"token":" t ","server":"s"})", LoginRequest{"s", " t ", "r"}},
          {R"(["s","t","r"])", LoginRequest{"s", "t", "r"}},
          {R"({"server":"s","token":"t"})", std::nullopt, bad + "missing field `buildRoot`"},
          {R"({"server":"s","token":"t","buildRoot":1})", std::nullopt,
           bad + "invalid type: integer `1`, expected a string"},
          {R"({"server":"s","token":"t","buildRoot":"r","token":"u"})", std::nullopt, bad + "duplicate field `token`"},
          {R"(["s","t"])", std::nullopt, bad + "invalid length 2, expected struct LoginRequest with 3 elements"},
          {R"(["s","t","r","x"])", std::nullopt, bad + "trailing characters"},
      });
  // Here a request that reads stops at the missing `p4` rather than at the lock, which is still
  // not a dispatcher refusal.
  check<P4LoginRequest>(
      "p4_login",
      {
          {R"({"server":"s","buildRoot":"r"})", P4LoginRequest{"s", "r"}},
          {R"(["s","r"])", P4LoginRequest{"s", "r"}},
          {R"({"server":"s","buildRoot":null})", std::nullopt,
           "invalid argument `request` for `p4_login`: invalid type: null, expected a string"},
      });
  // A saved sign-in answers the user alone; "notSaved" comes only with a reason.
  EXPECT_EQ(login_result_json(LoginResult{"al \"x\"", ""}), R"({"user":"al \"x\""})");
  // With a reason, `notSaved` follows `user` in the answer.
  EXPECT_EQ(login_result_json(LoginResult{"al", "no keyring"}), R"({"user":"al","notSaved":"no keyring"})");
}

}  // namespace
}  // namespace tavra::desktop::testing
