// The dispatcher: the twenty-one names and how each runs, unknown names, and the refusal of
// arguments that cannot be read, before any command code runs.

#include <algorithm>
#include <string>
#include <vector>

#include "dispatch_call.hpp"

namespace tavra::desktop::testing {
namespace {

// One row per command: its name, whether it is answered on the calling thread (quick) or on a
// worker (task), and arguments that parse.
struct Known {
  std::string name;
  CommandRuns runs;
  std::string args;  // arguments that read
};

// Every command with arguments it accepts. On an empty session in a fresh home each one
// answers at once, mostly with its own refusal, and none reaches a network or the user's files.
const std::vector<Known> kCommands = {
    {"login", CommandRuns::task, R"({"request":{"server":"","token":"","buildRoot":""}})"},
    {"p4_login", CommandRuns::task, R"({"request":{"server":"","buildRoot":""}})"},
    {"resume", CommandRuns::task, "{}"},
    {"logout", CommandRuns::quick, "{}"},
    {"session_info", CommandRuns::quick, "{}"},
    {"list_games", CommandRuns::task, "{}"},
    {"set_game", CommandRuns::quick, R"({"game":"G"})"},
    {"refresh", CommandRuns::task, "{}"},
    {"preflight", CommandRuns::task, R"({"buildId":"not-an-id"})"},
    {"describe_stream", CommandRuns::task, R"({"name":"main","description":"d"})"},
    {"destination", CommandRuns::quick, R"({"platform":"win64","name":"main"})"},
    {"fetch", CommandRuns::task, R"({"request":{"buildId":"x","platform":"win64","stream":""}})"},
    {"stage", CommandRuns::task, R"({"directory":"/nonexistent"})"},
    {"upload_price", CommandRuns::task, R"({"buildId":"not-an-id"})"},
    {"publish", CommandRuns::task,
     R"({"request":{"buildId":"x","platform":"","version":null,"rev":null,"config":null,"stream":null,"note":null,"pinned":false}})"},
    {"cancel_op", CommandRuns::quick, "{}"},
    {"storage", CommandRuns::task, "{}"},
    {"clear_cache", CommandRuns::task, "{}"},
    {"delete_checkout", CommandRuns::task, R"({"path":"/nowhere"})"},
    {"open_checkout", CommandRuns::quick, R"({"path":"/nowhere"})"},
    {"set_build_root", CommandRuns::quick, R"({"buildRoot":"   "})"},
};

TEST_F(DispatchTest, TheTableHoldsExactlyTheTwentyOneCommands) {
  std::vector<std::pair<std::string, CommandRuns>> table, want;
  // Order counts: command_table must give the same names, with the same CommandRuns, in kCommands'
  // order.
  for (const CommandInfo& c : command_table()) table.emplace_back(std::string(c.name), c.runs);
  for (const Known& k : kCommands) want.emplace_back(k.name, k.runs);
  EXPECT_EQ(table, want);
}

TEST_F(DispatchTest, QuickCommandsAnswerBeforeReturningAndTasksAnswerLater) {
  for (const Known& k : kCommands) {
    SCOPED_TRACE(k.name);
    CallOutcome out = call(k.name, k.args);
    EXPECT_TRUE(out.known);
    if (k.runs == CommandRuns::quick) {
      // A quick command's responder has already been called when dispatch_command returns.
      EXPECT_TRUE(out.answered_at_return);
    }
    // A task's answer comes from a worker; it never reports that the call went unanswered.
    CommandResult r = out.result();
    if (k.runs == CommandRuns::task) {
      // Task answers come from another thread, quick ones from this one; answered_on is set before
      // the promise is fulfilled, so it is readable once result returns.
      EXPECT_NE(*out.answered_on, std::this_thread::get_id());
    } else {
      EXPECT_EQ(*out.answered_on, std::this_thread::get_id());
    }
    if (!r) {
      // Refusals are allowed here; only the unanswered-call error fails the test.
      EXPECT_NE(r.error(), kUnansweredCommandError);
    }
  }
}

TEST_F(DispatchTest, NamesDifferingInCaseOrBlanksAreUnknownAndRunNothing) {
  const std::vector<std::string> unknown = {"Set_game", "SET_GAME", "set_game ", " set_game", "set_game\n",
                                            "set-game", "setgame",  "",          "set_game\t", "set_gamE"};
  for (const std::string& name : unknown) {
    SCOPED_TRACE("name: [" + name + "]");
    // The arguments would set the game, so a command that ran would show in the session.
    CallOutcome out = call(name, R"({"game":"Changed"})");
    // For an unknown name dispatch_command returns false and leaves the responder uncalled.
    EXPECT_FALSE(out.known);
    EXPECT_FALSE(out.answered_at_return);  // the host answers with its own error
  }
  // The game is still empty and no settings file was written.
  EXPECT_EQ(live().game, "");
  EXPECT_FALSE(fs::exists(dot_tavra() / "desktop.json"));
}

struct Refusal {
  std::string name;
  std::string args;
  std::string error;
};

TEST_F(DispatchTest, ArgumentsThatCannotBeReadAreRefusedInTheDispatchersWords) {
  // Three forms: "missing argument `KEY` for `CMD`" for an absent key, "invalid argument `KEY` for
  // `CMD`: DETAIL" when one value cannot be read, and "invalid arguments for `CMD`: DETAIL" when
  // the text is not one JSON object. Keys match exactly, so "Request" and "build_root" count as
  // missing, and a key given twice is refused even when both values read.
  const std::vector<Refusal> refusals = {
      // missing keys
      {"set_game", "{}", "missing argument `game` for `set_game`"},
      {"fetch", R"({"Request":{}})", "missing argument `request` for `fetch`"},
      {"describe_stream", R"({"name":"main"})", "missing argument `description` for `describe_stream`"},
      {"destination", R"({"name":"main"})", "missing argument `platform` for `destination`"},
      {"open_checkout", "{}", "missing argument `path` for `open_checkout`"},
      {"delete_checkout", "{}", "missing argument `path` for `delete_checkout`"},
      {"set_build_root", R"({"build_root":"/b"})", "missing argument `buildRoot` for `set_build_root`"},
      {"stage", "{}", "missing argument `directory` for `stage`"},
      {"preflight", "{}", "missing argument `buildId` for `preflight`"},
      {"login", "{}", "missing argument `request` for `login`"},
      {"p4_login", "{}", "missing argument `request` for `p4_login`"},
      {"publish", "{}", "missing argument `request` for `publish`"},
      // wrong JSON types, in the JSON module's words
      {"set_game", R"({"game":5})", "invalid argument `game` for `set_game`: invalid type: integer `5`, expected a string"},
      {"set_game", R"({"game":null})", "invalid argument `game` for `set_game`: invalid type: null, expected a string"},
      {"destination", R"({"platform":true,"name":"main"})",
       "invalid argument `platform` for `destination`: invalid type: boolean `true`, expected a string"},
      {"describe_stream", R"({"name":"main","description":["d"]})",
       "invalid argument `description` for `describe_stream`: invalid type: sequence, expected a string"},
      {"preflight", R"({"buildId":1.5})",
       "invalid argument `buildId` for `preflight`: invalid type: floating point `1.5`, expected a string"},
      {"stage", R"({"directory":{}})", "invalid argument `directory` for `stage`: invalid type: map, expected a string"},
      {"fetch", R"({"request":"abc"})",
       "invalid argument `request` for `fetch`: invalid type: string \"abc\", expected struct FetchRequest"},
      {"fetch", R"({"request":{"buildId":"a","platform":"win64"}})",
       "invalid argument `request` for `fetch`: missing field `stream`"},
      {"login", R"({"request":{"server":"s","token":7,"buildRoot":"/b"}})",
       "invalid argument `request` for `login`: invalid type: integer `7`, expected a string"},
      {"publish", R"({"request":{"buildId":"x","platform":"p","version":null,"rev":null,"config":null,"stream":null,"note":null,"pinned":"yes"}})",
       "invalid argument `request` for `publish`: invalid type: string \"yes\", expected a boolean"},
      {"publish", R"({"request":{"buildId":"x","platform":"p"}})",
       "invalid argument `request` for `publish`: missing field `pinned`"},
      {"p4_login", R"({"request":{"server":"s","buildRoot":"/b","server":"t"}})",
       "invalid argument `request` for `p4_login`: duplicate field `server`"},
      // a key given twice, and arguments that are not one JSON object
      {"set_game", R"({"game":"a","game":"b"})", "invalid argument `game` for `set_game`: duplicate field `game`"},
      {"set_game", R"(["G"])", "invalid arguments for `set_game`: expected a JSON object"},
      {"set_game", R"("G")", "invalid arguments for `set_game`: expected a JSON object"},
      {"set_game", R"({"game":)", "invalid arguments for `set_game`: EOF while parsing a value at line 1 column 8"},
      {"fetch", "", "invalid arguments for `fetch`: EOF while parsing a value at line 1 column 0"},
      // commands without arguments read their text all the same
      {"session_info", "not json", "invalid arguments for `session_info`: expected ident at line 1 column 2"},
      {"logout", "5", "invalid arguments for `logout`: expected a JSON object"},
      {"cancel_op", "[]", "invalid arguments for `cancel_op`: expected a JSON object"},
      {"resume", "null", "invalid arguments for `resume`: expected a JSON object"},
      {"list_games", "{", "invalid arguments for `list_games`: EOF while parsing an object at line 1 column 1"},
      {"refresh", "{} {}", "invalid arguments for `refresh`: trailing characters at line 1 column 4"},
      {"storage", "", "invalid arguments for `storage`: EOF while parsing a value at line 1 column 0"},
      {"clear_cache", "not json", "invalid arguments for `clear_cache`: expected ident at line 1 column 2"},
  };
  // Columns count characters read: `{"game":` ends after 8, hence column 8, and an empty text
  // fails at column 0.
  for (const Refusal& r : refusals) {
    SCOPED_TRACE(r.name + " " + r.args);
    CallOutcome out = call(r.name, r.args);
    // Arguments that fail to read still leave the command known.
    EXPECT_TRUE(out.known);
    CommandResult got = out.result();
    ASSERT_FALSE(got);
    // The whole error text must match, wording and punctuation included.
    EXPECT_EQ(got.error(), r.error);
    // A quick command is refused on the calling thread; a task reads its arguments on a worker,
    // so a large text never holds the caller (the window's main thread).
    const bool quick = std::any_of(kCommands.begin(), kCommands.end(),
                                   [&](const Known& k) { return k.name == r.name && k.runs == CommandRuns::quick; });
    if (quick) {
      EXPECT_TRUE(out.answered_at_return);
      EXPECT_EQ(*out.answered_on, std::this_thread::get_id());
    } else {
      EXPECT_NE(*out.answered_on, std::this_thread::get_id());
    }
  }
  // No command code ran: the session and the settings folder are as they were.
  EXPECT_EQ(live(), Session{});
  EXPECT_FALSE(fs::exists(dot_tavra()));
}

TEST_F(DispatchTest, TextsTheSystemWouldCutOrTooLongToCarryAreRefusedBeforeAnythingChanges) {
  const std::string server = R"("server":"http://h/)" + std::string(8192, 'a') + R"(")";
  // The root is 4099 bytes as sent and 4097 without its blanks, over the 4096 limit either way.
  const std::string root = R"("buildRoot":" /)" + std::string(4096, 'r') + R"( ")";
  // These are refused after parsing, by checks on the text, and the messages name the field in
  // words rather than by its JSON key.
  const std::vector<Refusal> refusals = {
      {"set_game", R"({"game":"a\u0000b"})", "game name contains a NUL character"},
      {"set_game", R"({"game":")" + std::string(1025, 'g') + R"("})", "game name is longer than 1024 bytes"},
      {"set_build_root", R"({"buildRoot":"/b\u0000x"})", "build root contains a NUL character"},
      {"set_build_root", "{" + root + "}", "build root is longer than 4096 bytes"},
      {"stage", R"({"directory":"/tmp\u0000/x"})", "folder contains a NUL character"},
      {"login", R"({"request":{"server":"http://h\u0000x","token":"t","buildRoot":"/b"}})",
       "server URL contains a NUL character"},
      {"login", R"({"request":{)" + server + R"(,"token":"t","buildRoot":"/b"}})",
       "server URL is longer than 8192 bytes"},
      {"login", R"({"request":{"server":"http://h","token":"t","buildRoot":"/b\u0000"}})",
       "build root contains a NUL character"},
      {"login", R"({"request":{"server":"http://h","token":"t\u0000","buildRoot":"/b"}})",
       "access token contains a NUL character"},
      {"login", R"({"request":{"server":"http://h","token":")" + std::string(8193, 't') + R"(","buildRoot":"/b"}})",
       "access token is longer than 8192 bytes"},
      {"p4_login", R"({"request":{)" + server + R"(,"buildRoot":"/b"}})", "server URL is longer than 8192 bytes"},
      {"p4_login", R"({"request":{"server":"http://h",)" + root + "}}", "build root is longer than 4096 bytes"},
  };
  for (const Refusal& r : refusals) {
    // Only the first 60 characters go into the trace, as some texts run to thousands.
    SCOPED_TRACE(r.name + " " + r.args.substr(0, 60));
    // result waits for the answer whichever thread gives it.
    CommandResult got = call(r.name, r.args).result();
    ASSERT_FALSE(got);
    EXPECT_EQ(got.error(), r.error);
  }
  // None of these refusals left a trace in the session or the settings folder.
  EXPECT_EQ(live(), Session{});
  EXPECT_FALSE(fs::exists(dot_tavra()));

  // At the limits they are taken.
  const std::string game(1024, 'g');
  // A 1024-byte game and a root of 1 + 4095 = 4096 bytes sit exactly on the limits and are taken.
  EXPECT_TRUE(call("set_game", R"({"game":")" + game + R"("})").result());
  const std::string long_root = "/" + std::string(4095, 'r');
  // set_build_root answers with the stored root as a JSON string.
  EXPECT_EQ(call("set_build_root", R"({"buildRoot":")" + long_root + R"("})").result(), '"' + long_root + '"');
  // Both values are stored at full length, unchanged.
  EXPECT_EQ(live().game, game);
  EXPECT_EQ(live().build_root, long_root);
}

TEST_F(DispatchTest, UnknownKeysAreSkippedAndCommandsWithoutArgumentsIgnoreTheirs) {
  // The unknown key "extra" is skipped whole, its nested array and object included, and "game" is
  // still read.
  CallOutcome set = call("set_game", R"({"extra":[1,{"x":null}],"game":"Space Game"})");
  ASSERT_TRUE(set.result()) << set.result().error().text;
  EXPECT_EQ(*set.result(), "null");
  EXPECT_EQ(live().game, "Space Game");

  // session_info takes no arguments, so its unknown key is ignored; the reply shows the game just
  // set and no token.
  CallOutcome info = call("session_info", R"({"whatever":true})");
  ASSERT_TRUE(info.result());
  EXPECT_EQ(*info.result(), R"({"hasToken":false,"server":"","buildRoot":"","game":"Space Game"})");
}

TEST_F(DispatchTest, NonAsciiArgumentsReachTheCommandUnchanged) {
  CallOutcome set = call("set_game", R"({"game":"Ærø \u00e9 \ud83d\ude00"})");
  ASSERT_TRUE(set.result());
  EXPECT_EQ(live().game, "Ærø é 😀");
}

}  // namespace
}  // namespace tavra::desktop::testing
