// publish (after a stage) end to end through the command functions.

#include <gmock/gmock.h>

#include "app/desktop_prefs.hpp"
#include "commands/free_space.hpp"
#include "commands/storage.hpp"
#include "tavra/base/size_text.hpp"
#include "tavra/checkout.hpp"
#include "tavra/checkout_marker.hpp"
#include "tavra/store.hpp"
#include "transfer_builds.hpp"
#include "transfer_commands_fixture.hpp"

namespace tavra::desktop::testing {
namespace {

using ::tavra::testing::Fault;
using ::testing::HasSubstr;
using ::testing::StartsWith;

// Every optional publish field is set with surrounding blanks, to show what is trimmed and where
// each value ends up.
TEST_F(TransferCommands, StageThenPublishWithEveryOption) {
  make_base(dir_ / "src");
  Answered staged = run_stage(dir_ / "src");
  ASSERT_TRUE(staged.result.has_value()) << staged.result.error().text;
  // Staging reports only the "chunk" phase.
  expect_progress(staged, {"chunk"});

  // Compact, keys in order, the plan inside.
  const StageAnswer s = parse_stage(staged.result);
  // Key order and compactness are fixed. The top level uses camelCase keys while the nested plan
  // uses snake_case, and make_base's tree yields 6 files with nothing skipped.
  EXPECT_THAT(*staged.result, ::testing::MatchesRegex("\\{\"buildId\":\"[0-9a-f]{32}\",\"files\":6,\"bytes\":[0-9]+,"
                                                      "\"chunks\":[0-9]+,\"plan\":\\{\"total_chunks\":[0-9]+,"
                                                      "\"missing_chunks\":[0-9]+,\"total_bytes\":[0-9]+,"
                                                      "\"missing_bytes\":[0-9]+\\},"
                                                      "\"skippedLinks\":0,\"skippedHidden\":0\\}"));
  // bytes counts every file in the source folder, duplicates included.
  const std::uint64_t total = sum_bytes(folder_contents(dir_ / "src"));
  EXPECT_EQ(s.bytes, total);
  // The repeated content counts twice in the folder's totals and once in the price.
  EXPECT_EQ(s.plan.total_chunks + 1, s.chunks);
  EXPECT_EQ(s.plan.total_bytes + 1000, s.bytes);
  // The server starts empty, so everything in the plan is missing.
  EXPECT_EQ(s.plan.missing_chunks, s.plan.total_chunks);
  EXPECT_EQ(s.plan.missing_bytes, s.plan.total_bytes);
  EXPECT_GT(s.chunks, 4u);  // the big file is several chunks of the stage sizes
  // Staging asks the server once, with POST /have, and sends no chunk.
  EXPECT_EQ(server_->request_count("/have", "POST"), 1u);
  EXPECT_EQ(server_->request_count("/chunks/.*"), 0u);

  // The stream name "  main " is trimmed to "main" both in the stream path and in the answer's
  // "advanced main".
  PublishRequest request = publish_request(s.build_id, "  main ");
  request.platform = " win64\t";
  request.version = " 1.0 ";
  request.rev = "r1";
  request.config = "Release ";
  request.note = " first ";
  request.pinned = true;
  Answered published = run_publish(request);
  ASSERT_TRUE(published.result.has_value()) << published.result.error().text;
  expect_progress(published, {"upload", "publish"});
  // The answer shows the first 10 hex digits of the build ID, an em dash, the uploaded size
  // formatted by fmt_bytes, and then the advanced stream.
  EXPECT_EQ(answer_text(published.result), "Published " + s.build_id.substr(0, 10) + " \u2014 uploaded " +
                                               fmt_bytes(s.plan.missing_bytes) + ", advanced main");

  // Chunks, then the manifest with trimmed metadata, then the flags, then the stream.
  const auto log = server_->requests();
  // Consecutive chunk requests collapse into one "chunks" entry and /have is skipped, so order
  // lists the phases rather than single requests.
  std::vector<std::string> order;
  for (const auto& r : log) {
    if (r.path.starts_with("/chunks/")) {
      if (order.empty() || order.back() != "chunks") order.push_back("chunks");
    } else if (r.path != "/have") {
      order.push_back(r.method + " " + r.path);
    }
  }
  EXPECT_THAT(order, ::testing::ElementsAre("chunks", "PUT /manifests/" + s.build_id, "PATCH /builds/" + s.build_id,
                                            "PUT /streams/main"));
  EXPECT_EQ(chunk_requests("PUT").size(), s.plan.missing_chunks);
  for (const auto& r : log) {
    if (r.path.starts_with("/manifests/")) {
      // The manifest carries the metadata in the query string, trimmed and percent-encoded. The
      // game, "Space Game", comes from the fixture's session, not from the request.
      EXPECT_EQ(r.query, "game=Space%20Game&platform=win64&version=1.0&rev=r1&config=Release");
    } else if (r.path.starts_with("/builds/")) {
      // The flag body always holds all three keys; broken stays null because the request does not
      // set it.
      EXPECT_EQ(r.body, R"({"broken":null,"pinned":true,"note":"first"})");
    } else if (r.path.starts_with("/streams/")) {
      // The stream body gets the trimmed platform and the full build ID.
      EXPECT_EQ(r.body, R"({"game":"Space Game","platform":"win64","build_id":")" + s.build_id + "\"}");
    }
  }

  // Neither command touches the session or writes a settings file.
  EXPECT_TRUE(session().targets.empty());
  // Publishing fills the publisher's store with manifests but writes no desktop settings.
  EXPECT_FALSE(fs::exists(store_dir("publisher") / "desktop.json"));
  EXPECT_TRUE(fs::exists(store_dir("publisher") / "manifests"));
}

TEST_F(TransferCommands, NextBuildMovesOnlyTheChangedChunks) {
  make_base(dir_ / "base");
  make_next(dir_ / "base", dir_ / "next");
  // The base goes up and is fetched first, so the server and the fetcher both hold every base
  // chunk before the next build is staged.
  const std::string base = stage_and_publish(dir_ / "base");
  ASSERT_FALSE(base.empty());
  use_home("fetcher");
  ASSERT_TRUE(run_fetch({base, "win64", "main"}).result.has_value());

  use_home("publisher");
  Answered staged = run_stage(dir_ / "next");
  ASSERT_TRUE(staged.result.has_value()) << staged.result.error().text;
  const StageAnswer next = parse_stage(staged.result);
  Store publisher_store{store_dir("publisher")};
  // changed is every chunk of the next build that the base does not contain, taken from the
  // publisher's local store.
  std::set<std::string> changed;
  const auto base_ids = chunk_ids_of(publisher_store, base);
  for (const auto& c : chunk_ids_of(publisher_store, next.build_id))
    if (!base_ids.contains(c)) changed.insert(c);
  ASSERT_FALSE(changed.empty());
  // Some chunks carry over, so the delta is strictly smaller than the base.
  EXPECT_LT(changed.size(), base_ids.size());
  // The stage's missing count equals the new chunks, since the server already has all the others.
  EXPECT_EQ(next.plan.missing_chunks, changed.size());

  server_->clear_requests();
  PublishRequest request = publish_request(next.build_id, "main");
  request.note = "   ";  // blank: no flag request
  Answered published = run_publish(request);
  ASSERT_TRUE(published.result.has_value()) << published.result.error().text;
  EXPECT_EQ(chunk_requests("PUT"), changed);
  // With pinned left false and only blanks as the note, no flag request is sent.
  EXPECT_EQ(server_->request_count("/builds/.*"), 0u);
  EXPECT_EQ(answer_text(published.result), "Published " + next.build_id.substr(0, 10) + " \u2014 uploaded " +
                                               fmt_bytes(next.plan.missing_bytes) + ", advanced main");

  use_home("fetcher");
  server_->clear_requests();
  Answered update = run_fetch({next.build_id, "win64", "main"});
  ASSERT_TRUE(update.result.has_value()) << update.result.error().text;
  // The update downloads exactly the changed chunks and no others.
  EXPECT_EQ(chunk_requests("GET"), changed);
  const fs::path main_dir = dir_ / "builds" / "Space_Game" / "win64" / "main";
  EXPECT_EQ(folder_contents(main_dir), folder_contents(dir_ / "next"));
  // The checkout equals the next tree, and no folder with kSwapFolderSuffix is left next to it.
  EXPECT_FALSE(fs::exists(main_dir.string() + kSwapFolderSuffix));
  // The session keeps one target for this checkout, now pointing at the next build.
  ASSERT_EQ(session().targets.size(), 1u);
  EXPECT_EQ(session().targets[0].build_id, next.build_id);

  // The same build again uploads nothing and still sends the manifest.
  use_home("publisher");
  server_->clear_requests();
  // publish_request without a stream gives an answer with no ", advanced …" part and sends no
  // stream request.
  Answered repeat = run_publish(publish_request(next.build_id));
  ASSERT_TRUE(repeat.result.has_value()) << repeat.result.error().text;
  EXPECT_EQ(answer_text(repeat.result), "Published " + next.build_id.substr(0, 10) + " \u2014 uploaded 0 B");
  EXPECT_EQ(server_->request_count("/chunks/.*"), 0u);
  EXPECT_EQ(server_->request_count("/manifests/.*", "PUT"), 1u);
  EXPECT_EQ(server_->request_count("/streams/.*"), 0u);
}

TEST_F(TransferCommands, CancelDuringUpload) {
  make_many_chunks(dir_ / "src", 24);
  Answered staged = run_stage(dir_ / "src");
  ASSERT_TRUE(staged.result.has_value()) << staged.result.error().text;
  const std::string id = parse_stage(staged.result).build_id;
  // Each chunk PUT is slowed, so the cancel lands while the upload is still going.
  ASSERT_TRUE(server_->add_fault(slow("PUT", "/chunks/.*", 1000)));

  PublishRequest request = publish_request(id, "main");
  request.pinned = true;
  auto app = std::make_shared<RecordingAppHandle>();
  // start runs the command asynchronously, so the test can cancel it from this thread.
  auto future = start(publish(context(app), request));
  // At least one chunk must have reached the server, so the cancel hits the upload phase and not
  // the start.
  ASSERT_TRUE(wait_until([&] { return server_->request_count("/chunks/.*", "PUT") > 0; }));
  ASSERT_TRUE(cancel_operation(*state_).has_value());
  Answered run = wait(future, app);
  EXPECT_EQ(run.result, CommandResult(tl::unexpect, CommandFailure("operation cancelled", true)));
  expect_progress(run, {"upload"}, true);
  // Fewer than all 24 chunks went up, and nothing that follows the upload was sent.
  EXPECT_LT(server_->request_count("/chunks/.*", "PUT"), 24u);
  EXPECT_EQ(server_->request_count("/manifests/.*"), 0u);
  EXPECT_EQ(server_->request_count("/builds/.*"), 0u);
  EXPECT_EQ(server_->request_count("/streams/.*"), 0u);
  EXPECT_FALSE(server_->has_manifest(*id_from_hex(id)));
}

// After a cancelled upload the price is asked again: the chunks that went up are no longer to
// upload; after the publish nothing is.
TEST_F(TransferCommands, UploadPriceCountsWhatACancelledUploadLeftOnTheServer) {
  make_many_chunks(dir_ / "src", 24);
  Answered staged = run_stage(dir_ / "src");
  ASSERT_TRUE(staged.result.has_value()) << staged.result.error().text;
  const StageAnswer s = parse_stage(staged.result);
  // Every one of the 24 chunks is missing, so the later counts can only fall from 24.
  ASSERT_EQ(s.plan.missing_chunks, 24u);
  ASSERT_TRUE(server_->add_fault(slow("PUT", "/chunks/.*", 300)));
  auto app = std::make_shared<RecordingAppHandle>();
  auto future = start(publish(context(app), publish_request(s.build_id)));
  ASSERT_TRUE(wait_until([&] { return server_->request_count("/chunks/.*", "PUT") >= 9; }));
  ASSERT_TRUE(cancel_operation(*state_).has_value());
  ASSERT_FALSE(wait(future, app).result.has_value());

  // If the price request or the parse fails, the EXPECTs record it and an empty plan comes back,
  // so the checks that follow fail instead of crashing.
  auto price = [&] {
    auto reply = run_and_wait(*rt_, upload_price(context(app), s.build_id));
    EXPECT_TRUE(reply.has_value()) << reply.error().text;
    auto plan = json::read<TransferPlan>(reply ? *reply : std::string("{}"));
    EXPECT_TRUE(plan.has_value());
    return plan ? *plan : TransferPlan{};
  };
  const TransferPlan after_cancel = price();
  // The total stays 24 while the missing count and bytes drop, because chunks uploaded before the
  // cancel stay on the server.
  EXPECT_EQ(after_cancel.total_chunks, 24u);
  EXPECT_LT(after_cancel.missing_chunks, 24u);
  EXPECT_LT(after_cancel.missing_bytes, s.plan.missing_bytes);

  server_->clear_faults();
  ASSERT_TRUE(run_publish(publish_request(s.build_id)).result.has_value());
  EXPECT_EQ(price().missing_chunks, 0u);

  // 31 characters is not a build ID (stage answers use 32 hex digits), so the price is refused
  // with the "invalid build ID: " prefix.
  const CommandResult bad = run_and_wait(*rt_, upload_price(context(app), std::string(31, 'a')));
  ASSERT_FALSE(bad.has_value());
  EXPECT_TRUE(bad.error().text.starts_with("invalid build ID: ")) << bad.error().text;
}

// Sending the manifest is the publish's point of no return: a cancel that comes after the last
// chunk but before it publishes nothing and moves no stream; from there on a cancel is refused,
// and the progress says so with the phase "publish" while the rest goes through.
class PublishCancel : public TransferCommands {
 protected:
  // Stages a build whose chunks the server already holds (it lacks only the manifest), holds
  // the publish's `method` request to `path`, cancels while it waits, and lets it go on.
  void cancel_while_held(const char* method, const char* path, bool past_the_point) {
    // Renaming a file after the first publish keeps every chunk the same but gives a different
    // manifest. The new build ID then needs no chunk upload.
    make_many_chunks(dir_ / "src", 4);
    ASSERT_FALSE(stage_and_publish(dir_ / "src").empty());
    fs::rename(dir_ / "src" / "part0.bin", dir_ / "src" / "renamed.bin");
    Answered staged = run_stage(dir_ / "src");
    ASSERT_TRUE(staged.result.has_value()) << staged.result.error().text;
    const std::string id = parse_stage(staged.result).build_id;
    Fault hold;
    hold.method = method;
    hold.path_regex = path;
    hold.kind = Fault::Kind::hold;
    // A hold fault stops the matching request at the server until release_held, keeping the
    // publish waiting at a known step.
    ASSERT_TRUE(server_->add_fault(hold));
    // Clearing the log here makes the counts below cover this publish only.
    server_->clear_requests();

    auto app = std::make_shared<RecordingAppHandle>();
    auto future = start(publish(context(app), publish_request(id, "nightly")));
    // The cancel is sent only once the held request has arrived, so it lands at that exact step.
    server_->wait_for_held(1);
    ASSERT_TRUE(cancel_operation(*state_).has_value());
    if (past_the_point) {
      // The page learns that Cancel no longer applies before the publish ends.
      ASSERT_TRUE(wait_until([&] {
        const auto events = app->events_named("op-progress");
        return std::any_of(events.begin(), events.end(),
                           [](const auto& e) { return e.payload.find("\"publish\"") != std::string::npos; });
      }));
    }
    // The held request is released after the cancel, so the publish decides what to do with a
    // cancel already pending.
    server_->release_held();
    Answered run = wait(future, app);
    if (past_the_point) {
      EXPECT_EQ(answer_text(run.result), "Published " + id.substr(0, 10) + " \u2014 uploaded 0 B, advanced nightly");
    } else {
      EXPECT_EQ(run.result, CommandResult(tl::unexpect, CommandFailure("operation cancelled", true)));
    }
    expect_progress(run, {"upload", "publish"});
    EXPECT_EQ(server_->has_manifest(*id_from_hex(id)), past_the_point);
    EXPECT_EQ(server_->request_count("/manifests/.*", "PUT"), past_the_point ? 1u : 0u);
    EXPECT_EQ(server_->request_count("/streams/.*", "PUT"), past_the_point ? 1u : 0u);
    // The server already holds every chunk, so none is sent in either case.
    EXPECT_EQ(server_->request_count("/chunks/.*"), 0u);
    // Whether the cancel is honoured or refused, the operation frees its slot when it ends.
    EXPECT_EQ(operation_running(*state_), (tl::expected<bool, std::string>(false)));
  }
};

TEST_F(PublishCancel, AfterTheLastChunkButBeforeTheManifestIsHonoured) {
  // The publish is held at /have, before the manifest, so the cancel is honoured.
  cancel_while_held("POST", "/have", false);
}

TEST_F(PublishCancel, OnceTheManifestIsOnItsWayIsRefused) {
  // The publish is held while the manifest is being sent, so the cancel is refused.
  cancel_while_held("PUT", "/manifests/.*", true);
}

TEST_F(TransferCommands, FailuresAfterTheUploadSayTheBuildIsUp) {
  make_many_chunks(dir_ / "src", 2);
  Answered staged = run_stage(dir_ / "src");
  ASSERT_TRUE(staged.result.has_value());
  const std::string id = parse_stage(staged.result).build_id;

  struct Case {
    const char* what;
    Fault fault;
    std::string error;
    std::size_t stream_requests;
  };
  // A refused flag request stops the publish before the stream, which leaves zero stream requests.
  // A refused stream names the trimmed stream "nightly". Both errors begin "build uploaded, but".
  const std::vector<Case> cases = {
      {"flags", refuse("PATCH", "/builds/.*", 500, "flags down"),
       "build uploaded, but flagging it failed: http 500: flags down", 0},
      {"stream", refuse("PUT", "/streams/.*", 409, "no such stream"),
       "build uploaded, but advancing nightly failed: http 409: no such stream", 1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // Faults and the request log are reset per case; the same build is published again each time.
    server_->clear_faults();
    server_->clear_requests();
    ASSERT_TRUE(server_->add_fault(c.fault));
    PublishRequest request = publish_request(id, " nightly ");
    request.note = "release notes";
    Answered run = run_publish(request);
    EXPECT_EQ(run.result, CommandResult(tl::unexpect, c.error));
    // The manifest stays on the server whichever later step failed.
    EXPECT_TRUE(server_->has_manifest(*id_from_hex(id)));
    EXPECT_EQ(server_->request_count("/builds/.*", "PATCH"), 1u);
    EXPECT_EQ(server_->request_count("/streams/.*"), c.stream_requests);
  }
}

TEST_F(TransferCommands, FlagRequestFollowsPinnedAndNote) {
  make_many_chunks(dir_ / "src", 1);
  Answered staged = run_stage(dir_ / "src");
  ASSERT_TRUE(staged.result.has_value());
  const std::string id = parse_stage(staged.result).build_id;

  struct Case {
    bool pinned;
    std::optional<std::string> note;
    std::optional<std::string> body;  // none: no flag request
  };
  // No flag request when pinned is false and the note is missing or blank, including U+3000. A
  // false pinned goes out as null, and a note that trims to empty goes out as null. The note "
  // hotfix\n" is sent as "hotfix".
  const std::vector<Case> cases = {
      {false, std::nullopt, std::nullopt},
      {false, " \u3000 ", std::nullopt},  // ideographic space is white space too
      {true, "", R"({"broken":null,"pinned":true,"note":null})"},
      {false, "  hotfix\n", R"({"broken":null,"pinned":null,"note":"hotfix"})"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.note.value_or("(none)"));
    server_->clear_requests();
    // A stream of only blanks means no stream is advanced: the answer lacks "advanced" and no
    // /streams request is made.
    PublishRequest request = publish_request(id, "   ");
    request.pinned = c.pinned;
    request.note = c.note;
    Answered run = run_publish(request);
    ASSERT_TRUE(run.result.has_value()) << run.result.error().text;
    EXPECT_THAT(answer_text(run.result), ::testing::Not(HasSubstr("advanced")));
    const auto log = server_->requests();
    std::vector<std::string> bodies;
    for (const auto& r : log)
      if (r.method == "PATCH") bodies.push_back(r.body);
    EXPECT_EQ(bodies, c.body ? std::vector<std::string>{*c.body} : std::vector<std::string>{});
    EXPECT_EQ(server_->request_count("/streams/.*"), 0u);
  }
}

}  // namespace
}  // namespace tavra::desktop::testing
