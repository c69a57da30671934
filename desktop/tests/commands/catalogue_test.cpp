/*
 * Tests the catalogue commands refresh, list_games, preflight and describe_stream against the fake
 * build server from CommandFixture. Each test seeds builds and streams, sets session fields
 * through session_guard, runs the command to completion with run, and checks the JSON reply and
 * the requests the server recorded. A fault added with add_fault forces an error status or, with
 * status 200, serves a chosen body instead of the server's own answer.
 */
#include "commands/catalogue.hpp"

#include <gtest/gtest.h>

#include <stdexcept>

#include "command_fixture.hpp"
#include "tavra/records.hpp"

namespace tavra::desktop::testing {
namespace {

using ::tavra::testing::Fault;

// Adds a seeded two-game catalogue, a helper that parses a refresh reply, and a list of recorded
// requests.
class CatalogueTest : public CommandFixture {
 protected:
  // "Arena" with two streams on two platforms; "arena" (only the case differs) with one.
  void seed_catalogue() {
    arena_win_ = seed_build("Arena", "win64", {{"game.exe", "arena windows"}});
    arena_linux_ = seed_build("Arena", "linux", {{"game", "arena linux"}});
    // A separate game whose name differs from "Arena" only in case, so the filters in refresh are
    // shown to compare names exactly.
    lower_ = seed_build("arena", "win64", {{"game.exe", "lower case arena"}});
    ASSERT_TRUE(server_->set_stream("Arena", "main", "win64", arena_win_));
    ASSERT_TRUE(server_->set_stream("Arena", "qa", "linux", arena_linux_));
    ASSERT_TRUE(server_->set_stream("arena", "main", "win64", lower_));
    // Seeding sends requests of its own; clearing them lets seen() start with the command under
    // test.
    server_->clear_requests();
  }

  RefreshResult refreshed() {
    auto reply = run(refresh(context()));
    EXPECT_TRUE(reply.has_value()) << reply.error().text;
    // On a failed run or parse the EXPECT records the failure and a default result comes back, so
    // the caller's size ASSERTs stop the test.
    if (!reply) return {};
    auto parsed = json::read<RefreshResult>(*reply);
    EXPECT_TRUE(parsed.has_value()) << parsed.error().display();
    return parsed ? *parsed : RefreshResult{};
  }

  // Requests the server saw, as "PATH?QUERY", in order.
  std::vector<std::string> seen() const {
    std::vector<std::string> out;
    // The "?" is added even for an empty query, so such a request shows as "/path?".
    for (const auto& r : server_->requests()) out.push_back(r.path + "?" + r.query);
    return out;
  }

  ContentId arena_win_, arena_linux_, lower_;
};

LocalTarget target(std::string game, std::string platform, std::string name, std::string path) {
  // The last field is the build id, 32 hex characters, the length preflight accepts.
  return {std::move(game), std::move(platform), std::move(name), std::move(path), std::string(32, 'a')};
}

void poison(PoisonMutex<Session>& mutex) {
  try {
    // Throwing while the guard is held and catching outside its scope leaves the lock poisoned.
    auto guard = mutex.lock();
    throw std::runtime_error("a holder failed");
  } catch (const std::runtime_error&) {
  }
}

TEST_F(CatalogueTest, RefreshWithoutGameAnswersEmptyListsWithoutAnyRequest) {
  // The game is already empty from SetUp; blanking the server too means any request would have
  // nowhere to go, yet the reply is five empty lists.
  session_guard()->server = "";
  auto reply = run(refresh(context()));
  ASSERT_TRUE(reply.has_value()) << reply.error().text;
  EXPECT_EQ(*reply, R"({"streams":[],"history":[],"builds":[],"targets":[],"events":[]})");
  EXPECT_TRUE(server_->requests().empty());
}

TEST_F(CatalogueTest, RefreshSendsItsRequestsInOrderAndKeepsTheGamesTargetsOnly) {
  seed_catalogue();
  const LocalTarget a = target("Arena", "win64", "main", "/b/Arena/win64/main");
  const LocalTarget b = target("Arena", "linux", "qa", "/b/Arena/linux/qa");
  {
    auto s = session_guard();
    s->game = "Arena";
    s->targets = {a, target("arena", "win64", "main", "/b/arena/win64/main"),
                  target("Other", "win64", "main", "/b/Other/win64/main"), b};
  }
  // The order is the stream list, then one history per stream in list order with its own platform
  // and limit 20, then builds with limit 250, then events with limit 50.
  const RefreshResult r = refreshed();
  EXPECT_EQ(seen(), (std::vector<std::string>{"/streams?game=Arena",
                                              "/streams/main/history?game=Arena&platform=win64&limit=20",
                                              "/streams/qa/history?game=Arena&platform=linux&limit=20",
                                              "/builds?game=Arena&limit=250", "/events?limit=50&game=Arena"}));
  ASSERT_EQ(r.streams.size(), 2u);
  EXPECT_EQ(r.streams[0].name, "main");
  EXPECT_EQ(r.streams[1].name, "qa");
  ASSERT_EQ(r.history.size(), 2u);
  EXPECT_EQ(r.history[0].build_id, id_to_hex(arena_win_));
  EXPECT_EQ(r.history[1].build_id, id_to_hex(arena_linux_));
  ASSERT_EQ(r.builds.size(), 2u);
  for (const auto& build : r.builds) EXPECT_EQ(build.game, "Arena");
  // Only targets whose game is exactly "Arena" remain, in their original order.
  EXPECT_EQ(r.targets, (std::vector<LocalTarget>{a, b}));
  // Two pushes and two stream moves of "Arena"; nothing of "arena".
  EXPECT_EQ(r.events.size(), 4u);
  for (const auto& event : r.events) EXPECT_EQ(event.game, std::optional<std::string>("Arena"));
}

TEST_F(CatalogueTest, RefreshDropsOnlyTheStreamWhoseHistoryFails) {
  seed_catalogue();
  session_guard()->game = "Arena";
  // Only main's history fails; qa's history and the other lists are served normally.
  ASSERT_TRUE(server_->add_fault(Fault{"GET", "/streams/main/history", Fault::Kind::status, 500, "boom"}));
  const RefreshResult r = refreshed();
  EXPECT_EQ(r.streams.size(), 2u);
  ASSERT_EQ(r.history.size(), 1u);
  EXPECT_EQ(r.history[0].name, "qa");
  EXPECT_EQ(r.builds.size(), 2u);
}

TEST_F(CatalogueTest, RefreshFailsWholeWhenStreamsBuildsOrEventsFail) {
  seed_catalogue();
  session_guard()->game = "Arena";
  // Any one of these three failing turns the whole refresh into an error reading "http STATUS:
  // BODY".
  for (const std::string path : {"/streams", "/builds", "/events"}) {
    server_->clear_faults();
    ASSERT_TRUE(server_->add_fault(Fault{"GET", path, Fault::Kind::status, 503, "down for " + path}));
    auto reply = run(refresh(context()));
    ASSERT_FALSE(reply.has_value()) << path;
    EXPECT_EQ(reply.error(), "http 503: down for " + path);
  }
}

TEST_F(CatalogueTest, RefreshKeepsTheFirst25PushAndStreamEventsExactly) {
  session_guard()->game = "Arena";
  // 50 events, every fifth one an action that only resembles the two kept ones.
  const std::vector<std::string> others = {"Push", "STREAM", "flags", "push ", "streams"};
  std::vector<EventInfo> events;
  std::vector<EventInfo> kept;
  for (int i = 0; i < 50; ++i) {
    // Each i with i % 5 == 4 (4, 9, …, 49) gets a lookalike action; the rest are "stream" for even
    // i and "push" for odd i, with times falling from 1000.
    const bool other = i % 5 == 4;
    EventInfo e{1000 - i, "who", other ? others[(i / 5) % others.size()] : (i % 2 ? "push" : "stream"),
                std::string("Arena"), "event " + std::to_string(i)};
    // Four of every five are real, so 24 come from i = 0..29 and the 25th is i = 30.
    if (!other && kept.size() < 25) kept.push_back(e);
    events.push_back(std::move(e));
  }
  ASSERT_TRUE(server_->add_fault(Fault{"GET", "/events", Fault::Kind::status, 200, json::write_compact(events)}));
  const RefreshResult r = refreshed();
  EXPECT_EQ(r.events, kept);
  // All 25 come from one list of 50; refresh does not ask again.
  EXPECT_EQ(server_->request_count("/events"), 1u);
}

TEST_F(CatalogueTest, ListGamesAnswersTheServersListInItsOrder) {
  // "zeta","Alpha","mid" is unsorted, so the same order in the reply shows the server's order is
  // kept.
  ASSERT_TRUE(server_->add_fault(Fault{"GET", "/games", Fault::Kind::status, 200, R"(["zeta","Alpha","mid"])"}));
  auto reply = run(list_games(context()));
  ASSERT_TRUE(reply.has_value()) << reply.error().text;
  EXPECT_EQ(*reply, R"(["zeta","Alpha","mid"])");

  // The token is sent even when empty, and the server's refusal comes back as its text.
  server_->clear_faults();
  // An empty token still goes out as an authorization header; the 401 and its JSON body become the
  // error text.
  session_guard()->token = "";
  reply = run(list_games(context()));
  ASSERT_FALSE(reply.has_value());
  EXPECT_EQ(reply.error(), R"(http 401: {"error":"invalid or missing token"})");
  const auto sent = server_->requests();
  ASSERT_FALSE(sent.empty());
  EXPECT_EQ(sent.back().headers.count("authorization"), 1u);
}

TEST_F(CatalogueTest, PreflightPricesABuildWithoutAGameAndRefusesABadId) {
  const ContentId id = seed_build("Arena", "win64", {{"a.bin", "first file"}, {"b.bin", "second file!"}});
  // No game is set. The chunks hold 10 and 12 bytes, 22 in all, and the fresh store has neither,
  // so everything is missing.
  auto reply = run(preflight(context(), id_to_hex(id)));
  ASSERT_TRUE(reply.has_value()) << reply.error().text;
  EXPECT_EQ(*reply, R"({"total_chunks":2,"missing_chunks":2,"total_bytes":22,"missing_bytes":22})");

  const std::string short_id(31, 'a');
  reply = run(preflight(context(), short_id));
  ASSERT_FALSE(reply.has_value());
  // A 31-character id fails locally with id_from_hex's message behind a prefix, and that message
  // names the length.
  EXPECT_EQ(reply.error(), "invalid build ID: " + id_from_hex(short_id).error());
  EXPECT_NE(reply.error().text.find("31"), std::string::npos);

  // Thirty-two zeros parse, so the request is sent and the server answers 404 for an unknown
  // build.
  reply = run(preflight(context(), std::string(32, '0')));
  ASSERT_FALSE(reply.has_value());
  EXPECT_TRUE(reply.error().text.starts_with("http 404")) << reply.error().text;
}

TEST_F(CatalogueTest, DescribeStreamSendsItsTextsUntouched) {
  const ContentId id = seed_build("Arena", "win64", {{"a", "x"}});
  ASSERT_TRUE(server_->set_stream("Arena", " main ", "win64", id));
  ASSERT_TRUE(server_->set_stream_description("Arena", " main ", "old"));
  session_guard()->game = "Arena";
  server_->clear_requests();

  // The name keeps its blanks and is percent-encoded into the path; the empty description is sent
  // as given.
  auto reply = run(describe_stream(context(), " main ", ""));
  ASSERT_TRUE(reply.has_value()) << reply.error().text;
  EXPECT_EQ(*reply, "null");
  const auto sent = server_->requests();
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_EQ(sent[0].method, "PATCH");
  EXPECT_EQ(sent[0].path, "/streams/%20main%20");
  EXPECT_EQ(sent[0].body, R"({"game":"Arena","description":""})");
  // Reads the streams straight from the server: the description is stored as an empty string, not
  // removed.
  auto streams = Remote(server_->url(), std::optional<std::string>("tok")).list_streams("Arena");
  ASSERT_TRUE(streams.has_value());
  ASSERT_EQ(streams->size(), 1u);
  EXPECT_EQ((*streams)[0].description, std::optional<std::string>(""));

  reply = run(describe_stream(context(), "nowhere", "text"));
  ASSERT_FALSE(reply.has_value());
  EXPECT_TRUE(reply.error().text.starts_with("http 404")) << reply.error().text;
}

TEST_F(CatalogueTest, AllFourRunWhileAnOperationHoldsTheSlot) {
  const ContentId id = seed_build("Arena", "win64", {{"a", "x"}});
  ASSERT_TRUE(server_->set_stream("Arena", "main", "win64", id));
  session_guard()->game = "Arena";
  *state_->op.lock() = std::make_shared<OpHandle>();
  EXPECT_TRUE(run(list_games(context())).has_value());
  EXPECT_TRUE(run(refresh(context())).has_value());
  EXPECT_TRUE(run(preflight(context(), id_to_hex(id))).has_value());
  EXPECT_TRUE(run(describe_stream(context(), "main", "d")).has_value());
}

TEST_F(CatalogueTest, APoisonedSessionLockFailsEveryCommandBeforeAnyRequest) {
  session_guard()->game = "Arena";
  poison(state_->session);
  // The preflight id is well formed, so only the poisoned lock stops it.
  const std::vector<CommandResult> replies = {
      run(list_games(context())), run(refresh(context())),
      run(preflight(context(), std::string(32, '0'))), run(describe_stream(context(), "main", "d"))};
  for (const auto& reply : replies) {
    ASSERT_FALSE(reply.has_value());
    EXPECT_EQ(reply.error(), "session lock poisoned");
  }
  // The lock fails every command before it reaches the server.
  EXPECT_TRUE(server_->requests().empty());
}

}  // namespace
}  // namespace tavra::desktop::testing
