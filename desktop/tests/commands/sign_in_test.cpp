// The sign-in commands against the test build server, with a private keyring for the saved
// token and a home folder of the test's own.

#include "commands/sign_in.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <future>
#include <map>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "app/desktop_prefs.hpp"
#include "fake_p4.hpp"
#include "tavra/saved_login.hpp"
#include "tavra/settings.hpp"
#include "tavra/testing/fake_server.hpp"
#include "tavra/testing/temp_folder.hpp"
#include "test_server.hpp"

namespace {

namespace fs = std::filesystem;
using namespace tavra::desktop;
using tavra::testing::Fault;
using tavra::testing::FakeServer;
using tavra::testing::FakeServerConfig;
using tavra::desktop::testing::FakeP4;
using tavra::desktop::testing::p4_ok;
using tavra::desktop::testing::start_test_server;
using tavra::testing::ScopedEnv;
using tavra::testing::TempFolder;

// The p4 ticket the fake server accepts in exchange for its issued token; the tests look for it in
// saved files.
const std::string kTicket = "0123456789ABCDEF0123456789abcdef";
// Refusal when the URL, token or root is empty after cleaning; the p4 variant below needs no
// token.
const std::string kRequired = "server URL, access token, and build root are required";
const std::string kP4Required = "server URL and build root are required";
// The text for a token the server answers with 401, with the server's body kept after the dash.
const std::string kBadToken = R"(the server refused this token — http 401: {"error":"invalid or missing token"})";

// Two checkouts held by the initial session; a sign-in must carry them into the new session
// unchanged.
const LocalTarget kFirst{"Skyfall Arena", "linux", "main", "/b/Skyfall_Arena/linux/main", "0123456789abcdef0123456789abcdef"};
const LocalTarget kSecond{"Skyfall Arena", "ps5", "build:ffeeddccbbaa99887766554433221100",
                          "/b/Skyfall_Arena/ps5/builds/ffeeddcc", "ffeeddccbbaa99887766554433221100"};

// Reads the whole file as bytes; a file that cannot be opened yields an empty string.
std::string text_of(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), {}};
}

// Every file below a folder with its content and modification time: equal snapshots mean no
// file was written.
struct FileState {
  std::string content;
  // The write time is kept next to the content, so a file rewritten with the same bytes still
  // makes two snapshots differ.
  fs::file_time_type written;
  bool operator==(const FileState&) const = default;
};
using Snapshot = std::map<std::string, FileState>;

// Maps each regular file's path, relative to `dir`, to its state; a missing or non-directory `dir`
// gives an empty map.
Snapshot snapshot(const fs::path& dir) {
  Snapshot s;
  std::error_code ec;
  if (!fs::is_directory(dir, ec)) return s;
  for (const auto& e : fs::recursive_directory_iterator(dir)) {
    if (e.is_regular_file()) s[fs::relative(e.path(), dir).string()] = {text_of(e.path()), e.last_write_time()};
  }
  return s;
}

// Throws while the session lock is held and swallows the exception; the tests then expect every
// later attempt to take the lock to fail as poisoned.
void poison(AppState& state) {
  try {
    auto held = state.session.lock();
    throw std::runtime_error("a holder failed");
  } catch (const std::runtime_error&) {
  }
}

class SignInTest : public ::testing::Test {
 protected:
  // Starts the fake server with three tokens and the p4 exchange data; a failed start ends the
  // test here, before `url_` is read.
  void SetUp() override {
    FakeServerConfig config;
    config.data_dir = folder_.path() / "server";
    // The server's header parser drops trailing blanks, so the blank-edged token is known by
    // what arrives of it.
    config.tokens = {{"tok-alice", "alice"}, {"tok-bob", "bob"}, {" spaced", "spacey"}};
    // A POST to /login/p4 with this user and `kTicket` is answered with `p4_token`.
    config.p4_user = "builder";
    config.p4_ticket = kTicket;
    config.p4_token = "p4-issued-token";
    server_ = start_test_server(config);
    ASSERT_TRUE(server_);
    url_ = server_->url();
  }

  fs::path tavra_dir() const { return home_ / ".tavra"; }
  // Dereferences the copy without a check, so it is only used while the lock is not poisoned.
  Session current() { return *copy_session(state_); }
  // Counts every request the server has seen, of any path.
  std::size_t requests() const { return server_->requests().size(); }

  // Drives the coroutine on the fixture's runtime and blocks until it has a result.
  CommandResult run(asio::awaitable<CommandResult> task) { return run_and_wait(rt_, std::move(task)); }
  CommandContext context() { return {rt_, state_, nullptr}; }

  // Starts a login whose identity call the server holds; returns its answer once released.
  std::future<CommandResult> start_held_login(LoginRequest request) {
    // Holds the first /whoami request only, so a later login in the same test is answered at once.
    Fault hold;
    hold.path_regex = "/whoami";
    hold.kind = Fault::Kind::hold;
    hold.times = 1;
    EXPECT_TRUE(server_->add_fault(hold));
    // The promise lives in a `shared_ptr` so the completion callback, which runs after this
    // function returns, still owns it.
    auto answer = std::make_shared<std::promise<CommandResult>>();
    std::future<CommandResult> future = answer->get_future();
    rt_.start(login(context(), std::move(request)), [answer](CommandResult r) { answer->set_value(std::move(r)); });
    // Returns only once the identity call is held, so the caller acts while this login is
    // mid-flight; the result comes from the future after `release_held`.
    server_->wait_for_held(1);
    return future;
  }

  TempFolder folder_;
  std::unique_ptr<FakeServer> server_;
  std::string url_;
  // Members initialize in declaration order: `home_` needs `folder_`, and the HOME override needs
  // `home_`.
  fs::path home_ = folder_.path() / "home";
  ScopedEnv home_env_{"HOME", home_.string()};
  // USERPROFILE is cleared for the test's lifetime so it cannot name a home other than `home_`.
  ScopedEnv profile_env_{"USERPROFILE", std::nullopt};
  FakeP4 p4_{folder_.path()};
  // No server, token or root, but a game and two checkouts; comparing against it shows that a
  // failure changed nothing.
  const Session initial_{"", "", "", "Skyfall Arena", {kFirst, kSecond}};
  AppState state_{initial_};
  Runtime rt_;
};

// Blanks, including non-ASCII ones, are trimmed first and then every final slash is dropped, e.g.
// " / " becomes "/" and then "". Slashes inside the URL, and a blank between two slashes, stay.
TEST(CleanServerUrl, TrimsFirstThenDropsEveryFinalSlash) {
  struct Case {
    std::string typed;
    std::string want;
  };
  const Case cases[] = {
      {"http://h", "http://h"},
      {"http://h///", "http://h"},
      {"  http://h/ \t", "http://h"},
      {"\u3000http://h/\u00a0", "http://h"},
      {"http://h/ /", "http://h/ "},  // the blank between the slashes stays
      {"http://h//x/", "http://h//x"},
      {"///", ""},
      {" / ", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.typed);
    EXPECT_EQ(clean_server_url(c.typed), c.want);
  }
}

// The login cleans the URL and trims the root, and keeps the game and checkouts. The resume that
// follows asks /whoami again and rewrites no file: the snapshots match in content and write time.
TEST_F(SignInTest, TokenSignInSavesEverythingAndKeepsGameAndCheckoutsThenResumeWritesNothing) {
  auto answer = run(login(context(), {"  " + url_ + "///  ", "tok-alice", "  rel/builds  "}));
  ASSERT_TRUE(answer) << answer.error().text;
  EXPECT_EQ(*answer, R"({"user":"alice"})");

  // The session keeps the root as typed; the settings file has it absolute.
  EXPECT_EQ(current(), (Session{url_, "tok-alice", "rel/builds", "Skyfall Arena", {kFirst, kSecond}}));
  EXPECT_EQ(tavra::load_build_root(), fs::current_path() / "rel/builds");
  EXPECT_EQ(tavra::load_login(), (tavra::Login{url_, "tok-alice"}));
  // The token is kept out of config.json, yet `load_login` still returns it.
  EXPECT_EQ(text_of(tavra_dir() / "config.json").find("tok-alice"), std::string::npos);
  EXPECT_EQ(load_desktop_prefs(), (DesktopPrefs{"Skyfall Arena", {kFirst, kSecond}}));

  const Snapshot files = snapshot(tavra_dir());
  for (const char* name : {"settings.json", "config.json", "desktop.json"}) EXPECT_TRUE(files.contains(name)) << name;
  auto resumed = run(resume(context()));
  ASSERT_TRUE(resumed) << resumed.error().text;
  EXPECT_EQ(*resumed, R"({"user":"alice"})");
  EXPECT_EQ(snapshot(tavra_dir()), files);
  EXPECT_EQ(current().token, "tok-alice");
  EXPECT_EQ(server_->request_count("/whoami", "GET"), 2u);
}

// The token is never trimmed. It arrives at the server as " spaced" because the header parser
// drops the trailing blank, which is why the fake server knows it by that name.
TEST_F(SignInTest, TheTokenIsSentAndSavedWithItsBlanks) {
  auto answer = run(login(context(), {url_, " spaced ", "/abs/root"}));
  ASSERT_TRUE(answer) << answer.error().text;
  EXPECT_EQ(*answer, R"({"user":"spacey"})");
  EXPECT_EQ(current().token, " spaced ");
  EXPECT_EQ(tavra::load_login(), (tavra::Login{url_, " spaced "}));
  EXPECT_EQ(tavra::load_build_root(), fs::path("/abs/root"));
}

// Each field is checked after cleaning: a URL of slashes or blanks, an empty token, or a root of
// non-ASCII blanks fails before any request, `p4` run or file write, and the session stays as it
// was.
TEST_F(SignInTest, EmptyFieldsAfterTheRulesFailBeforeAnyRequestOrRun) {
  struct Case {
    std::optional<LoginRequest> token;
    std::optional<P4LoginRequest> p4;
    std::string want;
  };
  const Case cases[] = {
      {LoginRequest{"///", "tok-alice", "r"}, std::nullopt, kRequired},
      {LoginRequest{" \t ", "tok-alice", "r"}, std::nullopt, kRequired},
      {LoginRequest{url_, "", "r"}, std::nullopt, kRequired},
      {LoginRequest{url_, "tok-alice", " \u3000 "}, std::nullopt, kRequired},
      {std::nullopt, P4LoginRequest{" // ", "r"}, kP4Required},
      {std::nullopt, P4LoginRequest{url_, "  "}, kP4Required},
  };
  for (const Case& c : cases) {
    auto answer = c.token ? run(login(context(), *c.token)) : run(p4_login(context(), *c.p4));
    ASSERT_FALSE(answer);
    EXPECT_EQ(answer.error(), c.want);
  }
  EXPECT_EQ(requests(), 0u);
  EXPECT_TRUE(p4_.runs().empty());
  EXPECT_FALSE(fs::exists(tavra_dir()));
  EXPECT_EQ(current(), initial_);
}

TEST_F(SignInTest, ARejectedTokenTouchesNoFileAndLeavesTheSession) {
  // A token of blanks is not empty: the server judges it.
  for (const std::string token : {"wrong", "   "}) {
    auto answer = run(login(context(), {url_, token, "r"}));
    ASSERT_FALSE(answer);
    EXPECT_EQ(answer.error(), kBadToken);
  }
  // One identity call for each rejected token, the blank one included.
  EXPECT_EQ(server_->request_count("/whoami"), 2u);
  EXPECT_FALSE(fs::exists(tavra_dir()));
  EXPECT_EQ(current(), initial_);
}

// A 401 names the refused token, a 404 names a missing build server, and a failed connection names
// nothing answering, each ahead of the client's own text. `resume` on a session holding the same
// server and token fails with the same text.
TEST_F(SignInTest, AFailedIdentityCallSaysWhatToCheckBeforeTheClientsText) {
  struct Case {
    std::string server;
    std::string token;
    std::string want_start;
  };
  const std::string no_api = url_ + "/not-a-build-server";
  const Case cases[] = {
      {url_, "wrong", kBadToken},
      {no_api, "tok-alice", "no build server at " + no_api + " — http 404"},
      // Port 1 on the loopback: nothing listens there.
      {"http://127.0.0.1:1", "tok-alice", "nothing answers at http://127.0.0.1:1 — io: "},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.server);
    auto answer = run(login(context(), {c.server, c.token, "r"}));
    ASSERT_FALSE(answer);
    // `rfind` at position 0 returns 0 only when the text starts with `want_start`.
    EXPECT_EQ(answer.error().text.rfind(c.want_start, 0), 0u) << answer.error().text;
    // The same words when a held token is confirmed at start-up.
    AppState held(Session{c.server, c.token, "r", "", {}});
    auto resumed = run(resume(CommandContext{rt_, held, nullptr}));
    ASSERT_FALSE(resumed);
    EXPECT_EQ(resumed.error(), answer.error());
  }
  EXPECT_FALSE(fs::exists(tavra_dir()));
  EXPECT_EQ(current(), initial_);
}

// Without both a server and a token, resume answers "signed out" without a request. A token the
// server rejects leaves the session as it was and writes nothing.
TEST_F(SignInTest, ResumeAsksTheServerOnlyWithAServerAndAToken) {
  const Session cases[] = {
      {"", "tok-alice", "", "", {}},
      {url_, "", "", "", {}},
      {"", "", "", "", {}},
  };
  for (const Session& s : cases) {
    AppState state(s);
    auto answer = run(resume(CommandContext{rt_, state, nullptr}));
    ASSERT_FALSE(answer);
    EXPECT_EQ(answer.error(), "signed out");
  }
  EXPECT_EQ(requests(), 0u);

  AppState rejected(Session{url_, "stale", "r", "g", {kFirst}});
  auto answer = run(resume(CommandContext{rt_, rejected, nullptr}));
  ASSERT_FALSE(answer);
  EXPECT_EQ(answer.error(), kBadToken);
  EXPECT_EQ(*copy_session(rejected), (Session{url_, "stale", "r", "g", {kFirst}}));
  EXPECT_FALSE(fs::exists(tavra_dir()));
}

// The fake `p4` lists a ticket for the user and accepts the status check run with that ticket.
// That ticket is posted to /login/p4, and the issued token becomes the session's and the saved
// one. The URL loses its final slash, the root is trimmed, and no file under home holds the
// ticket.
TEST_F(SignInTest, PerforceSignInExchangesTheTicketAndNeverKeepsIt) {
  ScopedEnv user("P4USER", "builder");
  p4_.set_rules({p4_ok({"tickets"}, "perforce:1666 (builder) " + kTicket + "\n"),
                 p4_ok({"P4PASSWD=" + kTicket, "-u", "builder", "login", "-s"})});
  auto answer = run(p4_login(context(), {url_ + "/", " root "}));
  ASSERT_TRUE(answer) << answer.error().text;
  EXPECT_EQ(*answer, R"({"user":"builder"})");

  EXPECT_EQ(current(), (Session{url_, "p4-issued-token", "root", "Skyfall Arena", {kFirst, kSecond}}));
  EXPECT_EQ(tavra::load_login(), (tavra::Login{url_, "p4-issued-token"}));
  EXPECT_EQ(tavra::load_build_root(), fs::current_path() / "root");
  const auto sent = server_->requests();
  ASSERT_FALSE(sent.empty());
  // The exchange is the first request, sent before any identity call.
  EXPECT_EQ(sent.front().method + " " + sent.front().path, "POST /login/p4");
  EXPECT_EQ(sent.front().body, R"({"user":"builder","ticket":")" + kTicket + R"("})");
  const Snapshot files = snapshot(home_);
  EXPECT_TRUE(files.contains(".tavra/desktop.json"));
  for (const auto& [name, file] : files) {
    SCOPED_TRACE(name);
    EXPECT_EQ(file.content.find(kTicket), std::string::npos);
  }
}

// Three failures: the server refuses a ticket it does not know, `p4` cannot be run, and `p4` lists
// no ticket. Only the first reaches /login/p4, none reaches /whoami, and nothing is saved.
TEST_F(SignInTest, PerforceSignInFailuresSaveNothing) {
  ScopedEnv user("P4USER", "builder");
  const std::string other = "00000000000000000000000000000000";
  p4_.set_rules({p4_ok({"tickets"}, "perforce:1666 (builder) " + other + "\n"),
                 p4_ok({"P4PASSWD=" + other, "-u", "builder", "login", "-s"})});
  auto refused = run(p4_login(context(), {url_ + "//", "root"}));
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error(), "p4 login against " + url_ + R"(: http 401: {"error":"invalid Perforce login"})");

  TempFolder empty;
  {
    // The scope restores PATH at the end of the block, so the next case finds the fake `p4` again.
    ScopedEnv path("PATH", empty.path().string());
    auto missing = run(p4_login(context(), {url_, "root"}));
    ASSERT_FALSE(missing);
    EXPECT_EQ(missing.error().text.rfind("running p4: ", 0), 0u) << missing.error().text;
  }

  p4_.set_rules({p4_ok({"tickets"}, "")});
  auto none = run(p4_login(context(), {url_, "root"}));
  ASSERT_FALSE(none);
  EXPECT_EQ(none.error(), "no live Perforce ticket — run `p4 login` and retry");

  EXPECT_EQ(server_->request_count("/login/p4"), 1u);
  EXPECT_EQ(server_->request_count("/whoami"), 0u);
  EXPECT_FALSE(fs::exists(tavra_dir()));
  EXPECT_EQ(current(), initial_);
}

// A token the server hands out must fit every later request's header, like a typed one.
TEST_F(SignInTest, APerforceTokenTooLongToSendIsRefusedBeforeItIsUsedOrSaved) {
  // A server of its own, so the fixture's server keeps its normal token.
  FakeServerConfig config;
  config.data_dir = folder_.path() / "server-long-token";
  config.p4_user = "builder";
  config.p4_ticket = kTicket;
  // One byte over the 8192-byte limit named in the expected error.
  config.p4_token = std::string(8193, 't');
  auto server = start_test_server(config);
  ASSERT_TRUE(server);
  ScopedEnv user("P4USER", "builder");
  p4_.set_rules({p4_ok({"tickets"}, "perforce:1666 (builder) " + kTicket + "\n"),
                 p4_ok({"P4PASSWD=" + kTicket, "-u", "builder", "login", "-s"})});
  const std::string url = server->url();
  auto answer = run(p4_login(context(), {url, "root"}));
  ASSERT_FALSE(answer);
  EXPECT_EQ(answer.error(), "p4 login against " + url + ": access token is longer than 8192 bytes");
  // Refused before the identity call, so the token is never sent in a header.
  EXPECT_EQ(server->request_count("/whoami"), 0u);
  EXPECT_FALSE(fs::exists(tavra_dir()));
  EXPECT_EQ(current(), initial_);
}

// Each of the three saves fails in turn. A failure at settings.json or config.json leaves the
// session as it was. A failure at desktop.json leaves the login and the new session in place, with
// that save's own error.
TEST_F(SignInTest, ASaveThatFailsLeavesWhatTheStateTableSays) {
  const LoginRequest request{url_, "tok-alice", "/new/root"};
  const Session signed_in{url_, "tok-alice", "/new/root", "Skyfall Arena", {kFirst, kSecond}};

  // settings.json cannot be written: <home>/.tavra is a file.
  fs::create_directories(home_);
  // A file named .tavra blocks creating settings.json; the file's content stays "x".
  std::ofstream(tavra_dir()) << "x";
  auto answer = run(login(context(), request));
  ASSERT_FALSE(answer);
  EXPECT_EQ(answer.error().text.rfind("could not save build root: ", 0), 0u) << answer.error().text;
  EXPECT_EQ(text_of(tavra_dir()), "x");
  EXPECT_EQ(current(), initial_);
  fs::remove(tavra_dir());

  // config.json cannot be written: a folder stands in its place.
  fs::create_directories(tavra_dir() / "config.json");
  answer = run(login(context(), request));
  ASSERT_FALSE(answer);
  EXPECT_EQ(answer.error().text.rfind("could not save login: ", 0), 0u) << answer.error().text;
  // The build root saved before the config failure stays saved; the earlier save is not undone.
  EXPECT_EQ(tavra::load_build_root(), fs::path("/new/root"));
  EXPECT_TRUE(fs::is_directory(tavra_dir() / "config.json"));
  EXPECT_FALSE(fs::exists(tavra_dir() / "desktop.json"));
  EXPECT_EQ(current(), initial_);
  fs::remove(tavra_dir() / "config.json");

  // desktop.json cannot be written: signed in all the same, with the save's own text.
  fs::create_directories(tavra_dir() / "desktop.json" / "in-the-way");
  answer = run(login(context(), request));
  ASSERT_FALSE(answer);
  // The same save is run on the expected session to get the exact error text.
  auto expected = save_desktop_prefs(signed_in);
  ASSERT_FALSE(expected);
  EXPECT_EQ(answer.error(), expected.error());
  EXPECT_EQ(tavra::load_login(), (tavra::Login{url_, "tok-alice"}));
  EXPECT_EQ(current(), signed_in);
}

// Login and resume fail at the lock before any request. p4_login runs `p4` and the exchange first,
// then drops the issued token at the lock and saves nothing.
TEST_F(SignInTest, APoisonedSessionLockFailsEachCommandWhereItTakesTheLock) {
  poison(state_);
  // Unary `+` turns each captureless lambda into a function pointer, so both share one element
  // type.
  for (auto* task : {+[](CommandContext c) { return login(c, {"http://x", "t", "r"}); },
                     +[](CommandContext c) { return resume(c); }}) {
    auto answer = run(task(context()));
    ASSERT_FALSE(answer);
    EXPECT_EQ(answer.error(), "session lock poisoned");
  }
  EXPECT_EQ(requests(), 0u);

  // p4_login takes the lock only after the exchange; the token it got is dropped.
  ScopedEnv user("P4USER", "builder");
  p4_.set_rules({p4_ok({"tickets"}, "p (builder) " + kTicket + "\n"),
                 p4_ok({"P4PASSWD=" + kTicket, "-u", "builder", "login", "-s"})});
  auto answer = run(p4_login(context(), {url_, "root"}));
  ASSERT_FALSE(answer);
  EXPECT_EQ(answer.error(), "session lock poisoned");
  EXPECT_EQ(server_->request_count("/login/p4"), 1u);
  EXPECT_FALSE(fs::exists(tavra_dir()));
}

// Poisoning the lock while /whoami is held shows the order: both saves come after the identity
// call and before the session is replaced, and desktop.json is never reached.
TEST_F(SignInTest, ALockPoisonedBeforeTheReplacementLeavesBothSavesDone) {
  std::future<CommandResult> answer = start_held_login({url_, "tok-alice", "/new/root"});
  poison(state_);
  server_->release_held();
  CommandResult result = answer.get();
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error(), "session lock poisoned");
  EXPECT_EQ(tavra::load_build_root(), fs::path("/new/root"));
  EXPECT_EQ(tavra::load_login(), (tavra::Login{url_, "tok-alice"}));
  EXPECT_FALSE(fs::exists(tavra_dir() / "desktop.json"));
}

// While the identity call is out, a fetch records its checkout, a checkout is deleted and
// another game is chosen: the new session must carry all three.
TEST_F(SignInTest, ChangesMadeWhileTheSignInWaitsAreKept) {
  const LocalTarget fetched{"Harbor Lights", "linux", "qa", "/b/Harbor_Lights/linux/qa", "aa00aa00aa00aa00aa00aa00aa00aa00"};
  std::future<CommandResult> answer = start_held_login({url_, "tok-alice", "/new/root"});
  // Done while the login waits at /whoami. The new session takes its server, token and root from
  // the login and its game and checkouts from the state at replacement, and desktop.json holds the
  // same.
  auto recorded = write_back_session(state_, [&](Session& s) {
    upsert_target(s.targets, fetched);
    remove_target(s.targets, kFirst.path);
    s.game = "Harbor Lights";
  });
  ASSERT_TRUE(recorded) << recorded.error();
  server_->release_held();
  CommandResult result = answer.get();
  ASSERT_TRUE(result) << result.error().text;

  // The removed checkout is gone and the fetched one follows `kSecond`.
  EXPECT_EQ(current(), (Session{url_, "tok-alice", "/new/root", "Harbor Lights", {kSecond, fetched}}));
  EXPECT_EQ(load_desktop_prefs(), (DesktopPrefs{"Harbor Lights", {kSecond, fetched}}));
}

// Two sign-ins at once: the one started later wins, also when the server confirms the
// earlier one last; a later one that fails leaves the earlier one to go ahead.
TEST_F(SignInTest, OfTwoOverlappingSignInsTheLaterOneWins) {
  // The second login finishes while the first is held. The first then fails as replaced, and the
  // session and both saved files belong to the second.
  std::future<CommandResult> first = start_held_login({url_, "tok-alice", "/first/root"});
  auto second = run(login(context(), {url_, "tok-bob", "/second/root"}));
  ASSERT_TRUE(second) << second.error().text;
  EXPECT_EQ(*second, R"({"user":"bob"})");
  server_->release_held();
  CommandResult older = first.get();
  ASSERT_FALSE(older);
  EXPECT_EQ(older.error(), "a later sign-in replaced this one");
  EXPECT_EQ(current(), (Session{url_, "tok-bob", "/second/root", "Skyfall Arena", {kFirst, kSecond}}));
  EXPECT_EQ(tavra::load_login(), (tavra::Login{url_, "tok-bob"}));
  EXPECT_EQ(tavra::load_build_root(), fs::path("/second/root"));

  // A later login that is refused does not count as replacing, so the held earlier one goes
  // through and its token and root are saved.
  first = start_held_login({url_, "tok-alice", "/third/root"});
  auto refused = run(login(context(), {url_, "wrong", "/fourth/root"}));
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error(), kBadToken);
  server_->release_held();
  CommandResult earlier = first.get();
  ASSERT_TRUE(earlier) << earlier.error().text;
  EXPECT_EQ(current().token, "tok-alice");
  EXPECT_EQ(tavra::load_login(), (tavra::Login{url_, "tok-alice"}));
  EXPECT_EQ(tavra::load_build_root(), fs::path("/third/root"));
}

}  // namespace
