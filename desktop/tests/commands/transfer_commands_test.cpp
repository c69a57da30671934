// stage, publish and fetch end to end through the command functions.

#include <gmock/gmock.h>

#include "app/desktop_prefs.hpp"
#include "commands/free_space.hpp"
#include "commands/storage.hpp"
#include "tavra/base/size_text.hpp"
#include "tavra/checkout.hpp"
#include "tavra/checkout_marker.hpp"
#include "tavra/store.hpp"
#include "transfer_commands_fixture.hpp"

namespace tavra::desktop::testing {
namespace {

using ::tavra::testing::Fault;
using ::testing::HasSubstr;
using ::testing::StartsWith;

// A small build: nested folders, a file of several chunks, one content twice, an empty file.
void make_base(const fs::path& dir) {
  write_file(dir / "game.exe", random_bytes(1, 300000));
  write_file(dir / "data" / "level1.pak", random_bytes(2, 5 * kMiB));
  write_file(dir / "dup" / "a.bin", random_bytes(3, 1000));
  write_file(dir / "dup" / "b.bin", random_bytes(3, 1000));
  write_file(dir / "empty.txt", {});
  const std::string readme = "Space Game\n";
  write_file(dir / "docs" / "readme.txt", Bytes(readme.begin(), readme.end()));
}

// The next build of make_base: a few bytes changed inside the big file, one file gone, one new.
void make_next(const fs::path& base, const fs::path& dir) {
  fs::copy(base, dir, fs::copy_options::recursive);
  Bytes level = read_file(dir / "data" / "level1.pak");
  const Bytes patch = random_bytes(9, 4096);
  std::copy(patch.begin(), patch.end(), level.begin() + 3 * kMiB);
  write_file(dir / "data" / "level1.pak", level);
  fs::remove(dir / "dup" / "b.bin");
  write_file(dir / "data" / "level2.pak", random_bytes(4, 600000));
}

// `n` files of one chunk each (below the minimum chunk size).
void make_many_chunks(const fs::path& dir, int n) {
  for (int i = 0; i < n; ++i) write_file(dir / ("part" + std::to_string(i) + ".bin"), random_bytes(100 + i, 100000));
}

// Requests matching method and path are answered after `ms`.
Fault slow(std::string method, std::string path, int ms) {
  Fault f;
  f.method = std::move(method);
  f.path_regex = std::move(path);
  f.kind = Fault::Kind::delay;
  f.delay_ms = ms;
  return f;
}

// Requests matching method and path are answered with `status` and `body`.
Fault refuse(std::string method, std::string path, int status, std::string body) {
  Fault f;
  f.method = std::move(method);
  f.path_regex = std::move(path);
  f.status = status;
  f.body = std::move(body);
  return f;
}

std::set<std::string> chunk_ids_of(const Store& store, const std::string& build) {
  std::set<std::string> ids;
  auto manifest = store.load_manifest(*id_from_hex(build));
  EXPECT_TRUE(manifest.has_value());
  if (!manifest) return ids;
  for (const auto& entry : *manifest)
    for (const auto& chunk : entry.chunks) ids.insert(id_to_hex(chunk.id));
  return ids;
}

std::size_t count_files(const fs::path& dir) {
  std::size_t n = 0;
  if (!fs::exists(dir)) return 0;
  for (const auto& e : fs::recursive_directory_iterator(dir)) n += e.is_regular_file() ? 1 : 0;
  return n;
}

std::uint64_t sum_bytes(const std::map<std::string, Bytes>& files) {
  std::uint64_t n = 0;
  for (const auto& [path, bytes] : files) n += bytes.size();
  return n;
}

TEST_F(TransferCommands, StageThenPublishWithEveryOption) {
  make_base(dir_ / "src");
  Answered staged = run_stage(dir_ / "src");
  ASSERT_TRUE(staged.result.has_value()) << staged.result.error().text;
  expect_progress(staged, {"chunk"});

  // Compact, keys in order, the plan inside.
  const StageAnswer s = parse_stage(staged.result);
  EXPECT_THAT(*staged.result, ::testing::MatchesRegex("\\{\"buildId\":\"[0-9a-f]{32}\",\"files\":6,\"bytes\":[0-9]+,"
                                                      "\"chunks\":[0-9]+,\"plan\":\\{\"total_chunks\":[0-9]+,"
                                                      "\"missing_chunks\":[0-9]+,\"total_bytes\":[0-9]+,"
                                                      "\"missing_bytes\":[0-9]+\\},"
                                                      "\"skippedLinks\":0,\"skippedHidden\":0\\}"));
  const std::uint64_t total = sum_bytes(folder_contents(dir_ / "src"));
  EXPECT_EQ(s.bytes, total);
  // The repeated content counts twice in the folder's totals and once in the price.
  EXPECT_EQ(s.plan.total_chunks + 1, s.chunks);
  EXPECT_EQ(s.plan.total_bytes + 1000, s.bytes);
  EXPECT_EQ(s.plan.missing_chunks, s.plan.total_chunks);
  EXPECT_EQ(s.plan.missing_bytes, s.plan.total_bytes);
  EXPECT_GT(s.chunks, 4u);  // the big file is several chunks of the stage sizes
  EXPECT_EQ(server_->request_count("/have", "POST"), 1u);
  EXPECT_EQ(server_->request_count("/chunks/.*"), 0u);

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
  EXPECT_EQ(answer_text(published.result), "Published " + s.build_id.substr(0, 10) + " \u2014 uploaded " +
                                               fmt_bytes(s.plan.missing_bytes) + ", advanced main");

  // Chunks, then the manifest with trimmed metadata, then the flags, then the stream.
  const auto log = server_->requests();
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
      EXPECT_EQ(r.query, "game=Space%20Game&platform=win64&version=1.0&rev=r1&config=Release");
    } else if (r.path.starts_with("/builds/")) {
      EXPECT_EQ(r.body, R"({"broken":null,"pinned":true,"note":"first"})");
    } else if (r.path.starts_with("/streams/")) {
      EXPECT_EQ(r.body, R"({"game":"Space Game","platform":"win64","build_id":")" + s.build_id + "\"}");
    }
  }

  // Neither command touches the session or writes a settings file.
  EXPECT_TRUE(session().targets.empty());
  EXPECT_FALSE(fs::exists(store_dir("publisher") / "desktop.json"));
  EXPECT_TRUE(fs::exists(store_dir("publisher") / "manifests"));
}

// What the scan leaves out is counted, not staged: links (to a file, a folder, nowhere) and
// hidden names, a hidden folder once however much it holds.
TEST_F(TransferCommands, StageCountsTheLinksAndHiddenNamesItLeftOut) {
  make_base(dir_ / "src");
  fs::create_symlink(dir_ / "src" / "game.exe", dir_ / "src" / "game-link.exe");
  fs::create_directory_symlink(dir_ / "src" / "data", dir_ / "src" / "docs" / "data-link");
  fs::create_symlink(dir_ / "src" / "gone", dir_ / "src" / "dangling");
  write_file(dir_ / "src" / ".DS_Store", random_bytes(5, 10));
  write_file(dir_ / "src" / "data" / ".cache", random_bytes(6, 10));
  write_file(dir_ / "src" / ".git" / "config", random_bytes(7, 10));
  write_file(dir_ / "src" / ".git" / "objects" / "ab", random_bytes(8, 10));
  Answered staged = run_stage(dir_ / "src");
  ASSERT_TRUE(staged.result.has_value()) << staged.result.error().text;
  EXPECT_EQ(parse_stage(staged.result).files, 6u);
  EXPECT_THAT(*staged.result, ::testing::EndsWith(R"(},"skippedLinks":3,"skippedHidden":3})"));
}

TEST_F(TransferCommands, FetchStreamAndPinnedCopyMatchTheSource) {
  make_base(dir_ / "src");
  const std::string id = stage_and_publish(dir_ / "src");
  ASSERT_FALSE(id.empty());
  const auto source = folder_contents(dir_ / "src");

  use_home("fetcher");
  server_->clear_requests();
  Answered stream = run_fetch({id, "win64", "main"});
  ASSERT_TRUE(stream.result.has_value()) << stream.result.error().text;
  expect_progress(stream, {"download", "install"});
  const fs::path main_dir = dir_ / "builds" / "Space_Game" / "win64" / "main";
  EXPECT_EQ(answer_text(stream.result),
            "Fetched 6 files (" + fmt_bytes(sum_bytes(source)) + ") to " + main_dir.string());
  EXPECT_EQ(folder_contents(main_dir), source);
  const Bytes marker_file = read_file(main_dir / kCheckoutMarkerFile);
  auto marker = read_checkout_marker_json(std::string(marker_file.begin(), marker_file.end()));
  ASSERT_TRUE(marker.has_value()) << marker.error().message;
  EXPECT_EQ(*marker, (CheckoutMarker{server_->url(), "Space Game", "win64", "main", id}));
  // Every unique chunk came down once.
  Store fetched{store_dir("fetcher")};
  EXPECT_EQ(chunk_requests("GET"), chunk_ids_of(fetched, id));

  server_->clear_requests();
  Answered pinned = run_fetch({id, "win64", ""});
  ASSERT_TRUE(pinned.result.has_value()) << pinned.result.error().text;
  expect_progress(pinned, {"download", "install"});
  const fs::path pinned_dir = dir_ / "builds" / "Space_Game" / "win64" / "builds" / id.substr(0, 8);
  EXPECT_EQ(folder_contents(pinned_dir), source);
  EXPECT_EQ(server_->request_count("/chunks/.*"), 0u);  // all in the local store already

  const LocalTarget main_target{"Space Game", "win64", "main", main_dir.string(), id};
  const LocalTarget pinned_target{"Space Game", "win64", "build:" + id, pinned_dir.string(), id};
  EXPECT_EQ(session().targets, (std::vector<LocalTarget>{main_target, pinned_target}));
  EXPECT_EQ(load_desktop_prefs().targets, session().targets);

  // Again: nothing downloaded, the same answer, the target replaced in place.
  server_->clear_requests();
  Answered again = run_fetch({id, "win64", "main"});
  ASSERT_TRUE(again.result.has_value()) << again.result.error().text;
  EXPECT_EQ(*again.result, *stream.result);
  EXPECT_EQ(server_->request_count("/chunks/.*"), 0u);
  EXPECT_EQ(folder_contents(main_dir), source);
  EXPECT_EQ(session().targets, (std::vector<LocalTarget>{main_target, pinned_target}));
}

// A damaged store heals on the next fetch: an object left empty by a power cut is fetched
// again, and one that fails its check while the build is checked out is removed, fetched once
// more and the build checked out again.
TEST_F(TransferCommands, AFetchHealsDamagedObjects) {
  make_base(dir_ / "src");
  const std::string id = stage_and_publish(dir_ / "src");
  ASSERT_FALSE(id.empty());
  use_home("fetcher");
  ASSERT_TRUE(run_fetch({id, "win64", "main"}).result.has_value());
  const Store fetched{store_dir("fetcher")};
  const auto ids = chunk_ids_of(fetched, id);
  ASSERT_GE(ids.size(), 2u);
  const std::string emptied = *ids.begin();
  const std::string flipped = *std::next(ids.begin());
  write_file(fetched.object_path(*id_from_hex(emptied)), {});
  Bytes damaged = read_file(fetched.object_path(*id_from_hex(flipped)));
  damaged.back() ^= 1;
  write_file(fetched.object_path(*id_from_hex(flipped)), damaged);

  server_->clear_requests();
  Answered again = run_fetch({id, "win64", "main"});
  ASSERT_TRUE(again.result.has_value()) << again.result.error().text;
  EXPECT_EQ(chunk_requests("GET"), (std::set<std::string>{emptied, flipped}));
  EXPECT_EQ(server_->request_count("/chunks/.*", "GET"), 2u);
  EXPECT_EQ(folder_contents(dir_ / "builds" / "Space_Game" / "win64" / "main"), folder_contents(dir_ / "src"));
  EXPECT_EQ(read_file(fetched.object_path(*id_from_hex(flipped))).size(), damaged.size());
  EXPECT_TRUE(fetched.read_chunk(*id_from_hex(flipped)).has_value());
}

// Whatever stands at an object's path that is not a regular file, a folder with files in it
// for one, is removed and the chunk fetched once in its place.
TEST_F(TransferCommands, AFolderAtAnObjectPathIsReplacedByTheChunk) {
  make_base(dir_ / "src");
  const std::string id = stage_and_publish(dir_ / "src");
  ASSERT_FALSE(id.empty());
  use_home("fetcher");
  ASSERT_TRUE(run_fetch({id, "win64", "main"}).result.has_value());
  const Store fetched{store_dir("fetcher")};
  const std::string blocked = *chunk_ids_of(fetched, id).begin();
  const fs::path object = fetched.object_path(*id_from_hex(blocked));
  fs::remove(object);
  write_file(object / "inner" / "left.bin", random_bytes(7, 100));

  server_->clear_requests();
  Answered again = run_fetch({id, "win64", "main"});
  ASSERT_TRUE(again.result.has_value()) << again.result.error().text;
  EXPECT_EQ(server_->request_count("/chunks/.*", "GET"), 1u);
  EXPECT_EQ(chunk_requests("GET"), (std::set<std::string>{blocked}));
  EXPECT_TRUE(fs::is_regular_file(fs::symlink_status(object)));
  EXPECT_TRUE(fetched.read_chunk(*id_from_hex(blocked)).has_value());
  EXPECT_EQ(folder_contents(dir_ / "builds" / "Space_Game" / "win64" / "main"), folder_contents(dir_ / "src"));
}

TEST_F(TransferCommands, NextBuildMovesOnlyTheChangedChunks) {
  make_base(dir_ / "base");
  make_next(dir_ / "base", dir_ / "next");
  const std::string base = stage_and_publish(dir_ / "base");
  ASSERT_FALSE(base.empty());
  use_home("fetcher");
  ASSERT_TRUE(run_fetch({base, "win64", "main"}).result.has_value());

  use_home("publisher");
  Answered staged = run_stage(dir_ / "next");
  ASSERT_TRUE(staged.result.has_value()) << staged.result.error().text;
  const StageAnswer next = parse_stage(staged.result);
  Store publisher_store{store_dir("publisher")};
  std::set<std::string> changed;
  const auto base_ids = chunk_ids_of(publisher_store, base);
  for (const auto& c : chunk_ids_of(publisher_store, next.build_id))
    if (!base_ids.contains(c)) changed.insert(c);
  ASSERT_FALSE(changed.empty());
  EXPECT_LT(changed.size(), base_ids.size());
  EXPECT_EQ(next.plan.missing_chunks, changed.size());

  server_->clear_requests();
  PublishRequest request = publish_request(next.build_id, "main");
  request.note = "   ";  // blank: no flag request
  Answered published = run_publish(request);
  ASSERT_TRUE(published.result.has_value()) << published.result.error().text;
  EXPECT_EQ(chunk_requests("PUT"), changed);
  EXPECT_EQ(server_->request_count("/builds/.*"), 0u);
  EXPECT_EQ(answer_text(published.result), "Published " + next.build_id.substr(0, 10) + " \u2014 uploaded " +
                                               fmt_bytes(next.plan.missing_bytes) + ", advanced main");

  use_home("fetcher");
  server_->clear_requests();
  Answered update = run_fetch({next.build_id, "win64", "main"});
  ASSERT_TRUE(update.result.has_value()) << update.result.error().text;
  EXPECT_EQ(chunk_requests("GET"), changed);
  const fs::path main_dir = dir_ / "builds" / "Space_Game" / "win64" / "main";
  EXPECT_EQ(folder_contents(main_dir), folder_contents(dir_ / "next"));
  EXPECT_FALSE(fs::exists(main_dir.string() + kSwapFolderSuffix));
  ASSERT_EQ(session().targets.size(), 1u);
  EXPECT_EQ(session().targets[0].build_id, next.build_id);

  // The same build again uploads nothing and still sends the manifest.
  use_home("publisher");
  server_->clear_requests();
  Answered repeat = run_publish(publish_request(next.build_id));
  ASSERT_TRUE(repeat.result.has_value()) << repeat.result.error().text;
  EXPECT_EQ(answer_text(repeat.result), "Published " + next.build_id.substr(0, 10) + " \u2014 uploaded 0 B");
  EXPECT_EQ(server_->request_count("/chunks/.*"), 0u);
  EXPECT_EQ(server_->request_count("/manifests/.*", "PUT"), 1u);
  EXPECT_EQ(server_->request_count("/streams/.*"), 0u);
}

TEST_F(TransferCommands, CancelDuringDownload) {
  make_many_chunks(dir_ / "src", 24);
  const std::string id = stage_and_publish(dir_ / "src");
  ASSERT_FALSE(id.empty());
  use_home("fetcher");
  server_->clear_requests();
  ASSERT_TRUE(server_->add_fault(slow("GET", "/chunks/.*", 1000)));

  auto app = std::make_shared<RecordingAppHandle>();
  auto future = start(fetch(context(app), {id, "win64", "main"}));
  ASSERT_TRUE(wait_until([&] { return server_->request_count("/chunks/.*", "GET") > 0; }));
  ASSERT_TRUE(cancel_operation(*state_).has_value());
  Answered run = wait(future, app);
  EXPECT_EQ(run.result, CommandResult(tl::unexpect, CommandFailure("fetch cancelled", true)));
  expect_progress(run, {"download"}, true);
  EXPECT_LT(server_->request_count("/chunks/.*", "GET"), 24u);
  EXPECT_FALSE(fs::exists(dir_ / "builds"));
  EXPECT_TRUE(session().targets.empty());
  EXPECT_FALSE(fs::exists(store_dir("fetcher") / "desktop.json"));
  EXPECT_EQ(operation_running(*state_), (tl::expected<bool, std::string>(false)));

  // Nothing was lost: a second fetch takes only what is still missing.
  server_->clear_faults();
  const std::size_t had = count_files(store_dir("fetcher") / "objects");
  server_->clear_requests();
  Answered retry = run_fetch({id, "win64", "main"});
  ASSERT_TRUE(retry.result.has_value()) << retry.result.error().text;
  EXPECT_EQ(server_->request_count("/chunks/.*", "GET"), 24u - had);
}

TEST_F(TransferCommands, CancelDuringScan) {
  // A sparse gigabyte: cheap on disk, long enough to chunk that the cancel lands inside it.
  const fs::path src = dir_ / "src";
  write_file(src / "a.bin", random_bytes(1, 1000));
  write_file(src / "big.bin", {});
  fs::resize_file(src / "big.bin", 1024 * kMiB);

  auto app = std::make_shared<RecordingAppHandle>();
  auto future = start(stage(context(app), src.string()));
  std::shared_ptr<OpHandle> op;
  ASSERT_TRUE(wait_until([&] {
    op = running_op();
    return op && op->done.load() > 0;
  }));
  ASSERT_TRUE(cancel_operation(*state_).has_value());
  Answered run = wait(future, app);
  EXPECT_EQ(run.result, CommandResult(tl::unexpect, CommandFailure("operation cancelled", true)));
  expect_progress(run, {"chunk"});
  EXPECT_LT(op->done.load(), op->total.load());
  // Chunks stored so far stay; no manifest for the cancelled scan; nothing asked of the server.
  EXPECT_GT(count_files(store_dir("publisher") / "objects"), 0u);
  EXPECT_EQ(count_files(store_dir("publisher") / "manifests"), 0u);
  EXPECT_EQ(server_->requests().size(), 0u);
}

TEST_F(TransferCommands, CancelDuringUpload) {
  make_many_chunks(dir_ / "src", 24);
  Answered staged = run_stage(dir_ / "src");
  ASSERT_TRUE(staged.result.has_value()) << staged.result.error().text;
  const std::string id = parse_stage(staged.result).build_id;
  ASSERT_TRUE(server_->add_fault(slow("PUT", "/chunks/.*", 1000)));

  PublishRequest request = publish_request(id, "main");
  request.pinned = true;
  auto app = std::make_shared<RecordingAppHandle>();
  auto future = start(publish(context(app), request));
  ASSERT_TRUE(wait_until([&] { return server_->request_count("/chunks/.*", "PUT") > 0; }));
  ASSERT_TRUE(cancel_operation(*state_).has_value());
  Answered run = wait(future, app);
  EXPECT_EQ(run.result, CommandResult(tl::unexpect, CommandFailure("operation cancelled", true)));
  expect_progress(run, {"upload"}, true);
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
  ASSERT_EQ(s.plan.missing_chunks, 24u);
  ASSERT_TRUE(server_->add_fault(slow("PUT", "/chunks/.*", 300)));
  auto app = std::make_shared<RecordingAppHandle>();
  auto future = start(publish(context(app), publish_request(s.build_id)));
  ASSERT_TRUE(wait_until([&] { return server_->request_count("/chunks/.*", "PUT") >= 9; }));
  ASSERT_TRUE(cancel_operation(*state_).has_value());
  ASSERT_FALSE(wait(future, app).result.has_value());

  auto price = [&] {
    auto reply = run_and_wait(*rt_, upload_price(context(app), s.build_id));
    EXPECT_TRUE(reply.has_value()) << reply.error().text;
    auto plan = json::read<TransferPlan>(reply ? *reply : std::string("{}"));
    EXPECT_TRUE(plan.has_value());
    return plan ? *plan : TransferPlan{};
  };
  const TransferPlan after_cancel = price();
  EXPECT_EQ(after_cancel.total_chunks, 24u);
  EXPECT_LT(after_cancel.missing_chunks, 24u);
  EXPECT_LT(after_cancel.missing_bytes, s.plan.missing_bytes);

  server_->clear_faults();
  ASSERT_TRUE(run_publish(publish_request(s.build_id)).result.has_value());
  EXPECT_EQ(price().missing_chunks, 0u);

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
    ASSERT_TRUE(server_->add_fault(hold));
    server_->clear_requests();

    auto app = std::make_shared<RecordingAppHandle>();
    auto future = start(publish(context(app), publish_request(id, "nightly")));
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
    EXPECT_EQ(server_->request_count("/chunks/.*"), 0u);
    EXPECT_EQ(operation_running(*state_), (tl::expected<bool, std::string>(false)));
  }
};

TEST_F(PublishCancel, AfterTheLastChunkButBeforeTheManifestIsHonoured) {
  cancel_while_held("POST", "/have", false);
}

TEST_F(PublishCancel, OnceTheManifestIsOnItsWayIsRefused) {
  cancel_while_held("PUT", "/manifests/.*", true);
}

TEST_F(TransferCommands, SecondOperationRefusedWhileOneRuns) {
  make_many_chunks(dir_ / "src", 3);
  const std::string id = stage_and_publish(dir_ / "src");
  ASSERT_FALSE(id.empty());
  use_home("fetcher");
  ASSERT_TRUE(server_->add_fault(slow("GET", "/chunks/.*", 1500)));

  auto app = std::make_shared<RecordingAppHandle>();
  auto running = start(fetch(context(app), {id, "win64", "main"}));
  ASSERT_TRUE(wait_until([&] { return server_->request_count("/chunks/.*", "GET") > 0; }));

  const CommandResult busy(tl::unexpect, "another operation is already running");
  EXPECT_EQ(run_fetch({id, "win64", "qa"}).result, busy);
  EXPECT_EQ(run_stage(dir_ / "src").result, busy);
  EXPECT_EQ(run_publish(publish_request(id)).result, busy);

  // Their own checks come before the slot; the running fetch keeps the session it copied.
  {
    auto live = state_->session.lock();
    live->game = "";
    live->build_root = "  ";
  }
  EXPECT_EQ(run_fetch({id, "win64", "qa"}).result, CommandResult(tl::unexpect, "choose a build root first"));
  EXPECT_EQ(run_stage(dir_ / "src").result, CommandResult(tl::unexpect, "select a game first"));
  EXPECT_EQ(run_publish(publish_request(id)).result, CommandResult(tl::unexpect, "game and platform are required"));

  Answered run = wait(running, app);
  ASSERT_TRUE(run.result.has_value()) << run.result.error().text;
  expect_progress(run, {"download", "install"}, true);
  const fs::path main_dir = dir_ / "builds" / "Space_Game" / "win64" / "main";
  EXPECT_EQ(folder_contents(main_dir), folder_contents(dir_ / "src"));
  EXPECT_EQ(session().targets, (std::vector<LocalTarget>{{"Space Game", "win64", "main", main_dir.string(), id}}));
  EXPECT_EQ(load_desktop_prefs().game, "");
}

TEST_F(TransferCommands, RefusalsAndBadIdentifiers) {
  make_many_chunks(dir_ / "src", 2);
  Answered staged = run_stage(dir_ / "src");
  ASSERT_TRUE(staged.result.has_value());
  const std::string id = parse_stage(staged.result).build_id;
  server_->clear_requests();

  struct Case {
    const char* what;
    std::string game;
    std::string build_root;
    std::function<Answered()> run;
    std::string error;  // whole text, or the start of it when it ends in ": "
  };
  const std::string root = (dir_ / "builds").string();
  const std::vector<Case> cases = {
      {"fetch, blank build root", "Space Game", " \t", [&] { return run_fetch({id, "win64", "main"}); },
       "choose a build root first"},
      {"fetch, short id", "Space Game", root, [&] { return run_fetch({"abc", "win64", "main"}); },
       "invalid build ID: "},
      {"fetch, not hex", "Space Game", root, [&] { return run_fetch({std::string(32, 'g'), "win64", ""}); },
       "invalid build ID: "},
      {"stage, no game", "", root, [&] { return run_stage(dir_ / "src"); }, "select a game first"},
      {"publish, no game", "", root, [&] { return run_publish(publish_request(id)); }, "game and platform are required"},
      {"publish, blank platform", "Space Game", root,
       [&] {
         PublishRequest r = publish_request(id);
         r.platform = "  ";
         return run_publish(r);
       },
       "game and platform are required"},
      {"publish, 31 characters", "Space Game", root, [&] { return run_publish(publish_request(id.substr(0, 31))); },
       "invalid build ID: "},
      // Names a folder cannot carry, and fields too long to send: refused before the slot is
      // claimed and anything is sent, whatever the size of the build.
      {"fetch, platform too long for a folder", "Space Game", root,
       [&] { return run_fetch({id, std::string(256, 'p'), "main"}); }, "platform folder name is longer than 255 bytes"},
      {"fetch, stream too long for a folder", "Space Game", root,
       [&] { return run_fetch({id, "win64", std::string(242, 's')}); }, "stream folder name is longer than 241 bytes"},
      {"fetch, game too long for a folder", std::string(256, 'g'), root,
       [&] { return run_fetch({id, "win64", ""}); }, "game folder name is longer than 255 bytes"},
      {"publish, stream that could not be fetched", "Space Game", root,
       [&] { return run_publish(publish_request(id, std::string(242, 's'))); },
       "stream folder name is longer than 241 bytes"},
      {"publish, 10 MiB version", "Space Game", root,
       [&] {
         PublishRequest r = publish_request(id);
         r.version = std::string(10 * kMiB, 'v');
         return run_publish(r);
       },
       "version is longer than 1024 bytes"},
      {"publish, revision with a NUL", "Space Game", root,
       [&] {
         PublishRequest r = publish_request(id);
         r.rev = std::string("12\0 34", 6);
         return run_publish(r);
       },
       "source revision contains a NUL character"},
      {"publish, long configuration", "Space Game", root,
       [&] {
         PublishRequest r = publish_request(id);
         r.config = std::string(1025, 'c');
         return run_publish(r);
       },
       "configuration is longer than 1024 bytes"},
      {"publish, long release note", "Space Game", root,
       [&] {
         PublishRequest r = publish_request(id);
         r.note = std::string(65537, 'n');
         return run_publish(r);
       },
       "release note is longer than 65536 bytes"},
      {"publish, long platform", "Space Game", root,
       [&] {
         PublishRequest r = publish_request(id);
         r.platform = std::string(1025, 'p');
         return run_publish(r);
       },
       "platform is longer than 1024 bytes"},
      {"publish, not staged here", "Space Game", root,
       [&] { return run_publish(publish_request(std::string(32, '0'))); },
       "staged build 0000000000 is gone from the local cache \u2014 stage the folder again"},
      // Last: it empties the store.
      {"publish, cache cleared since staging", "Space Game", root,
       [&] {
         EXPECT_TRUE(clear_cache_job().has_value());
         return run_publish(publish_request(id));
       },
       "staged build " + id.substr(0, 10) + " is gone from the local cache \u2014 stage the folder again"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    {
      auto live = state_->session.lock();
      live->game = c.game;
      live->build_root = c.build_root;
    }
    Answered run = c.run();
    ASSERT_FALSE(run.result.has_value());
    if (c.error.ends_with(": ")) {
      EXPECT_THAT(run.result.error().text, StartsWith(c.error));
      EXPECT_GT(run.result.error().text.size(), c.error.size());
    } else if (!c.error.empty()) {
      EXPECT_EQ(run.result.error(), c.error);
    } else {
      EXPECT_FALSE(run.result.error().text.empty());
    }
    EXPECT_EQ(operation_running(*state_), (tl::expected<bool, std::string>(false)));
  }
  EXPECT_EQ(server_->requests().size(), 0u);
  EXPECT_FALSE(fs::exists(dir_ / "builds"));
  EXPECT_TRUE(session().targets.empty());
}

TEST_F(TransferCommands, FetchRefusedByAnotherCheckoutsFolder) {
  make_base(dir_ / "src");
  const std::string id = stage_and_publish(dir_ / "src");
  ASSERT_FALSE(id.empty());
  ASSERT_TRUE(run_fetch({id, "win64", "qa live"}).result.has_value());

  // "qa_live" lands in the same folder, which belongs to the checkout "qa live".
  const fs::path dest = dir_ / "builds" / "Space_Game" / "win64" / "qa_live";
  Answered run = run_fetch({id, "win64", "qa_live"});
  EXPECT_EQ(run.result,
            CommandResult(tl::unexpect, "fetch failed: target " + dest.string() + " is managed by another checkout"));
  EXPECT_EQ(folder_contents(dest), folder_contents(dir_ / "src"));
  const Bytes marker = read_file(dest / kCheckoutMarkerFile);
  EXPECT_EQ(read_checkout_marker_json(std::string(marker.begin(), marker.end()))->name, "qa live");
  ASSERT_EQ(session().targets.size(), 1u);
  EXPECT_EQ(session().targets[0].name, "qa live");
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
  const std::vector<Case> cases = {
      {"flags", refuse("PATCH", "/builds/.*", 500, "flags down"),
       "build uploaded, but flagging it failed: http 500: flags down", 0},
      {"stream", refuse("PUT", "/streams/.*", 409, "no such stream"),
       "build uploaded, but advancing nightly failed: http 409: no such stream", 1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    server_->clear_faults();
    server_->clear_requests();
    ASSERT_TRUE(server_->add_fault(c.fault));
    PublishRequest request = publish_request(id, " nightly ");
    request.note = "release notes";
    Answered run = run_publish(request);
    EXPECT_EQ(run.result, CommandResult(tl::unexpect, c.error));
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
  const std::vector<Case> cases = {
      {false, std::nullopt, std::nullopt},
      {false, " \u3000 ", std::nullopt},  // ideographic space is white space too
      {true, "", R"({"broken":null,"pinned":true,"note":null})"},
      {false, "  hotfix\n", R"({"broken":null,"pinned":null,"note":"hotfix"})"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.note.value_or("(none)"));
    server_->clear_requests();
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

TEST_F(TransferCommands, UpperCaseBuildIds) {
  make_many_chunks(dir_ / "src", 4);
  Answered staged = run_stage(dir_ / "src");
  ASSERT_TRUE(staged.result.has_value());
  const std::string id = parse_stage(staged.result).build_id;
  std::string upper = id;
  for (char& ch : upper) ch = static_cast<char>(std::toupper(static_cast<unsigned char>(ch)));
  ASSERT_NE(upper.substr(0, 10), id.substr(0, 10)) << "the test needs a letter among the first ten";

  // Publish takes it; the answer keeps the case of the request, the server sees the id.
  Answered published = run_publish(publish_request(upper, "main"));
  ASSERT_TRUE(published.result.has_value()) << published.result.error().text;
  EXPECT_THAT(answer_text(published.result), StartsWith("Published " + upper.substr(0, 10) + " \u2014 uploaded "));
  EXPECT_TRUE(server_->has_manifest(*id_from_hex(id)));

  // Fetch downloads, then the checkout refuses the marker; the chunks stay in the store.
  use_home("fetcher");
  Answered fetched = run_fetch({upper, "win64", "main"});
  EXPECT_EQ(fetched.result, CommandResult(tl::unexpect, "fetch failed: checkout marker build does not match build id"));
  EXPECT_EQ(count_files(store_dir("fetcher") / "objects"), 4u);
  EXPECT_FALSE(fs::exists(dir_ / "builds" / "Space_Game" / "win64" / "main"));
  EXPECT_TRUE(session().targets.empty());
}

// A fetch whose writes do not fit is refused before any chunk comes down, with the folder and
// both sizes: the build's files against the checkout's file system, the missing chunks against
// the store's, their sum when the two share one.
TEST_F(TransferCommands, FetchRefusedWhenItsWritesDoNotFit) {
  make_base(dir_ / "src");
  const std::string id = stage_and_publish(dir_ / "src");
  ASSERT_FALSE(id.empty());
  const std::uint64_t build = sum_bytes(folder_contents(dir_ / "src"));
  const std::uint64_t missing = build - 1000;  // the twin files share one chunk
  use_home("fetcher");
  const std::string dest = (dir_ / "builds" / "Space_Game" / "win64" / "main").string();
  const std::string store = store_dir("fetcher").string();
  const auto refusal = [](const std::string& folder, std::uint64_t need, std::uint64_t free) {
    return "not enough free space in " + folder + ": the fetch needs " + fmt_bytes(need) + ", " + fmt_bytes(free) +
           " free";
  };

  struct Case {
    const char* what;
    FreeSpace checkout, store;
    std::string error;  // empty: the fetch goes ahead
  };
  const std::vector<Case> cases = {
      {"checkout short", {1, build - 1}, {2, missing}, refusal(dest, build, build - 1)},
      {"store short", {1, build}, {2, missing - 1}, refusal(store, missing, missing - 1)},
      {"one file system, short of the sum", {1, build + missing - 1}, {1, build + missing - 1},
       refusal(dest, build + missing, build + missing - 1)},
      // Last: it downloads.
      {"one file system, room for both", {1, build + missing}, {1, build + missing}, ""},
  };
  const LocalTarget target{"Space Game", "win64", "main", dest, id};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    server_->clear_requests();
    std::vector<std::string> asked;
    const FreeSpaceQuery fake = [&](const fs::path& folder) -> tl::expected<FreeSpace, std::string> {
      asked.push_back(folder.string());
      if (folder.string() == dest) return c.checkout;
      if (folder.string() == store) return c.store;
      return tl::unexpected("test: asked about " + folder.string());
    };
    OpHandle op;
    PhaseCell phase(std::string("download"));
    auto result = fetch_job(target, server_->url(), "tok", op, phase, fake);
    EXPECT_EQ(asked, (std::vector<std::string>{dest, store}));
    if (c.error.empty()) {
      EXPECT_TRUE(result.has_value()) << result.error().text;
      EXPECT_EQ(folder_contents(dest), folder_contents(dir_ / "src"));
      continue;
    }
    EXPECT_EQ(result, (tl::expected<std::string, CommandFailure>(tl::unexpect, c.error)));
    EXPECT_EQ(server_->request_count("/chunks/.*"), 0u);
    EXPECT_FALSE(fs::exists(dest));
  }
}

// The free space of a folder not made yet is that of its nearest existing parent.
TEST(FreeSpace, OfAFolderAndOfOneNotMadeYet) {
  ::tavra::testing::TempFolder temp{"tavra-free-space"};
  auto here = free_space(temp.path());
  ASSERT_TRUE(here.has_value()) << here.error();
  EXPECT_GT(here->available, 0u);
  auto later = free_space(temp.path() / "game" / "win64" / "main");
  ASSERT_TRUE(later.has_value()) << later.error();
  EXPECT_EQ(later->device, here->device);
  write_file(temp.path() / "file", {});
  auto below_a_file = free_space(temp.path() / "file" / "main");
  ASSERT_FALSE(below_a_file.has_value());
  EXPECT_EQ(below_a_file.error(), "could not read the free space of " + (temp.path() / "file" / "main").string() +
                                      ": Not a directory");
}

// A transfer that fails says so, and when nothing answers at the server's address, says that
// in words before the client's own text.
TEST_F(TransferCommands, FailedTransfersSayWhatFailed) {
  make_many_chunks(dir_ / "src", 2);
  Answered staged = run_stage(dir_ / "src");
  ASSERT_TRUE(staged.result.has_value());
  const std::string id = parse_stage(staged.result).build_id;
  const std::string live = server_->url();
  const std::string nobody = "http://127.0.0.1:1";  // nothing listens on port 1 of the loopback

  struct Case {
    const char* what;
    std::string server;
    std::optional<Fault> fault;
    std::function<Answered()> run;
    std::string error;  // the start of the text; the client's own text follows
  };
  const std::vector<Case> cases = {
      {"publish, nothing answers", nobody, std::nullopt, [&] { return run_publish(publish_request(id)); },
       "publish failed: nothing answers at " + nobody + " \u2014 io: "},
      {"publish, chunk refused", live, refuse("PUT", "/chunks/.*", 500, "disk full"),
       [&] { return run_publish(publish_request(id)); }, "publish failed: http 500: disk full"},
      {"fetch, nothing answers", nobody, std::nullopt, [&] { return run_fetch({id, "win64", "main"}); },
       "fetch failed: nothing answers at " + nobody + " \u2014 io: "},
      {"fetch, manifest refused", live, refuse("GET", "/manifests/.*", 500, "no manifests today"),
       [&] { return run_fetch({id, "win64", "main"}); }, "fetch failed: http 500: no manifests today"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    server_->clear_faults();
    if (c.fault) {
      ASSERT_TRUE(server_->add_fault(*c.fault));
    }
    state_->session.lock()->server = c.server;
    if (std::string(c.what).starts_with("fetch")) use_home("fetcher");
    Answered run = c.run();
    ASSERT_FALSE(run.result.has_value());
    EXPECT_THAT(run.result.error().text, StartsWith(c.error));
    EXPECT_FALSE(run.result.error().cancelled);
  }
  EXPECT_TRUE(session().targets.empty());
}

TEST_F(TransferCommands, FailedPrefsSaveAfterAGoodCheckout) {
  make_base(dir_ / "src");
  const std::string id = stage_and_publish(dir_ / "src");
  ASSERT_FALSE(id.empty());
  use_home("fetcher");
  // A folder where the file should be: the save cannot replace it.
  fs::create_directories(store_dir("fetcher") / "desktop.json" / "x");

  Answered run = run_fetch({id, "win64", "main"});
  ASSERT_FALSE(run.result.has_value());
  const auto expected = save_desktop_prefs(session());
  ASSERT_FALSE(expected.has_value());
  EXPECT_EQ(run.result.error(), expected.error());
  const fs::path main_dir = dir_ / "builds" / "Space_Game" / "win64" / "main";
  EXPECT_EQ(folder_contents(main_dir), folder_contents(dir_ / "src"));
  EXPECT_EQ(session().targets, (std::vector<LocalTarget>{{"Space Game", "win64", "main", main_dir.string(), id}}));
}

}  // namespace
}  // namespace tavra::desktop::testing
