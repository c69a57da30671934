// fetch end to end through the command function: checkouts, healing the store, cancels and
// refusals.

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

// Publishes a build from one home, then fetches it under a second home twice: onto the stream
// "main" and with an empty stream, which the fetch places under builds/ in a folder named by the
// first eight characters of the id.
TEST_F(TransferCommands, FetchStreamAndPinnedCopyMatchTheSource) {
  make_base(dir_ / "src");
  const std::string id = stage_and_publish(dir_ / "src");
  ASSERT_FALSE(id.empty());
  const auto source = folder_contents(dir_ / "src");

  use_home("fetcher");
  // Cleared after the publish so the chunk requests counted below belong to this fetch alone.
  server_->clear_requests();
  Answered stream = run_fetch({id, "win64", "main"});
  ASSERT_TRUE(stream.result.has_value()) << stream.result.error().text;
  expect_progress(stream, {"download", "install"});
  // The game name "Space Game" becomes the folder "Space_Game"; platform and stream follow as
  // nested folders.
  const fs::path main_dir = dir_ / "builds" / "Space_Game" / "win64" / "main";
  // The count of six must match the files make_base writes, and the size is the sum of the source
  // files' sizes as fmt_bytes prints it.
  EXPECT_EQ(answer_text(stream.result),
            "Fetched 6 files (" + fmt_bytes(sum_bytes(source)) + ") to " + main_dir.string());
  EXPECT_EQ(folder_contents(main_dir), source);
  // The marker inside the checkout records the server URL, the game name with its space, platform,
  // stream and build id, so a later fetch can tell whose folder it is.
  const Bytes marker_file = read_file(main_dir / kCheckoutMarkerFile);
  auto marker = read_checkout_marker_json(std::string(marker_file.begin(), marker_file.end()));
  ASSERT_TRUE(marker.has_value()) << marker.error().message;
  EXPECT_EQ(*marker, (CheckoutMarker{server_->url(), "Space Game", "win64", "main", id}));
  // Every unique chunk came down once.
  Store fetched{store_dir("fetcher")};
  EXPECT_EQ(chunk_requests("GET"), chunk_ids_of(fetched, id));

  server_->clear_requests();
  // An empty stream pins the build: the folder is builds/<first 8 characters of the id> and the
  // target is named "build:" plus the full id.
  Answered pinned = run_fetch({id, "win64", ""});
  ASSERT_TRUE(pinned.result.has_value()) << pinned.result.error().text;
  expect_progress(pinned, {"download", "install"});
  const fs::path pinned_dir = dir_ / "builds" / "Space_Game" / "win64" / "builds" / id.substr(0, 8);
  EXPECT_EQ(folder_contents(pinned_dir), source);
  // The chunks came into the fetcher's store on the first fetch, so the second checkout is built
  // from it without asking the server.
  EXPECT_EQ(server_->request_count("/chunks/.*"), 0u);  // all in the local store already

  const LocalTarget main_target{"Space Game", "win64", "main", main_dir.string(), id};
  const LocalTarget pinned_target{"Space Game", "win64", "build:" + id, pinned_dir.string(), id};
  // Targets are kept in fetch order, and the saved prefs hold the same list as the live session.
  EXPECT_EQ(session().targets, (std::vector<LocalTarget>{main_target, pinned_target}));
  EXPECT_EQ(load_desktop_prefs().targets, session().targets);

  // Again: nothing downloaded, the same answer, the target replaced in place.
  server_->clear_requests();
  Answered again = run_fetch({id, "win64", "main"});
  ASSERT_TRUE(again.result.has_value()) << again.result.error().text;
  // The whole answer text is compared, so the file count and size still report the whole build
  // even though nothing was downloaded.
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
  // Two distinct chunks are needed: one to empty and another to damage.
  ASSERT_GE(ids.size(), 2u);
  const std::string emptied = *ids.begin();
  const std::string flipped = *std::next(ids.begin());
  // An empty object file stands for one cut short mid-write.
  write_file(fetched.object_path(*id_from_hex(emptied)), {});
  Bytes damaged = read_file(fetched.object_path(*id_from_hex(flipped)));
  // Flipping the lowest bit of the last byte keeps the size but makes the content fail its check.
  damaged.back() ^= 1;
  write_file(fetched.object_path(*id_from_hex(flipped)), damaged);

  server_->clear_requests();
  Answered again = run_fetch({id, "win64", "main"});
  ASSERT_TRUE(again.result.has_value()) << again.result.error().text;
  // The set shows which chunks came down and the count that each came down exactly once.
  EXPECT_EQ(chunk_requests("GET"), (std::set<std::string>{emptied, flipped}));
  EXPECT_EQ(server_->request_count("/chunks/.*", "GET"), 2u);
  EXPECT_EQ(folder_contents(dir_ / "builds" / "Space_Game" / "win64" / "main"), folder_contents(dir_ / "src"));
  // The size alone cannot tell the repair apart, since the damage kept it; read_chunk succeeding
  // shows the content is good again.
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
  // The object file is removed and replaced by a folder holding a nested file, so the path is
  // taken but not by a regular file.
  fs::remove(object);
  write_file(object / "inner" / "left.bin", random_bytes(7, 100));

  server_->clear_requests();
  Answered again = run_fetch({id, "win64", "main"});
  ASSERT_TRUE(again.result.has_value()) << again.result.error().text;
  EXPECT_EQ(server_->request_count("/chunks/.*", "GET"), 1u);
  EXPECT_EQ(chunk_requests("GET"), (std::set<std::string>{blocked}));
  // symlink_status is used so that a link standing at the path would not pass as a regular file.
  EXPECT_TRUE(fs::is_regular_file(fs::symlink_status(object)));
  EXPECT_TRUE(fetched.read_chunk(*id_from_hex(blocked)).has_value());
  EXPECT_EQ(folder_contents(dir_ / "builds" / "Space_Game" / "win64" / "main"), folder_contents(dir_ / "src"));
}

TEST_F(TransferCommands, CancelDuringDownload) {
  // Twenty-four chunks, so the cancel lands while many are still to come.
  make_many_chunks(dir_ / "src", 24);
  const std::string id = stage_and_publish(dir_ / "src");
  ASSERT_FALSE(id.empty());
  use_home("fetcher");
  server_->clear_requests();
  // Each chunk GET is slowed so the download is still in progress when the cancel arrives.
  ASSERT_TRUE(server_->add_fault(slow("GET", "/chunks/.*", 1000)));

  auto app = std::make_shared<RecordingAppHandle>();
  auto future = start(fetch(context(app), {id, "win64", "main"}));
  // Cancelling only after the server has seen a chunk GET makes the cancel hit the download phase
  // rather than the start of the job.
  ASSERT_TRUE(wait_until([&] { return server_->request_count("/chunks/.*", "GET") > 0; }));
  ASSERT_TRUE(cancel_operation(*state_).has_value());
  Answered run = wait(future, app);
  EXPECT_EQ(run.result, CommandResult(tl::unexpect, CommandFailure("fetch cancelled", true)));
  expect_progress(run, {"download"}, true);
  EXPECT_LT(server_->request_count("/chunks/.*", "GET"), 24u);
  // A cancelled fetch installs nothing, records no target and writes no prefs file.
  EXPECT_FALSE(fs::exists(dir_ / "builds"));
  EXPECT_TRUE(session().targets.empty());
  EXPECT_FALSE(fs::exists(store_dir("fetcher") / "desktop.json"));
  EXPECT_EQ(operation_running(*state_), (tl::expected<bool, std::string>(false)));

  // Nothing was lost: a second fetch takes only what is still missing.
  server_->clear_faults();
  // Objects stored before the cancel are counted so the retry can be checked to fetch exactly the
  // rest: with 5 kept, 19 GETs are expected.
  const std::size_t had = count_files(store_dir("fetcher") / "objects");
  server_->clear_requests();
  Answered retry = run_fetch({id, "win64", "main"});
  ASSERT_TRUE(retry.result.has_value()) << retry.result.error().text;
  EXPECT_EQ(server_->request_count("/chunks/.*", "GET"), 24u - had);
}

TEST_F(TransferCommands, FetchRefusedByAnotherCheckoutsFolder) {
  make_base(dir_ / "src");
  const std::string id = stage_and_publish(dir_ / "src");
  ASSERT_FALSE(id.empty());
  ASSERT_TRUE(run_fetch({id, "win64", "qa live"}).result.has_value());

  // "qa_live" lands in the same folder, which belongs to the checkout "qa live".
  const fs::path dest = dir_ / "builds" / "Space_Game" / "win64" / "qa_live";
  Answered run = run_fetch({id, "win64", "qa_live"});
  // The refusal names the folder, and the earlier checkout stays untouched: same files, marker
  // still naming "qa live", one target.
  EXPECT_EQ(run.result,
            CommandResult(tl::unexpect, "fetch failed: target " + dest.string() + " is managed by another checkout"));
  EXPECT_EQ(folder_contents(dest), folder_contents(dir_ / "src"));
  const Bytes marker = read_file(dest / kCheckoutMarkerFile);
  EXPECT_EQ(read_checkout_marker_json(std::string(marker.begin(), marker.end()))->name, "qa live");
  ASSERT_EQ(session().targets.size(), 1u);
  EXPECT_EQ(session().targets[0].name, "qa live");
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
  // Builds the expected refusal: folder, bytes needed, bytes free.
  const auto refusal = [](const std::string& folder, std::uint64_t need, std::uint64_t free) {
    return "not enough free space in " + folder + ": the fetch needs " + fmt_bytes(need) + ", " + fmt_bytes(free) +
           " free";
  };

  struct Case {
    const char* what;
    // The first value of each FreeSpace identifies the file system; equal values make the checkout
    // and the store share one, so their needs add up.
    FreeSpace checkout, store;
    std::string error;  // empty: the fetch goes ahead
  };
  // Worked cases: checkout short needs build with build - 1 free; store short needs missing with
  // missing - 1 free; a shared file system needs build + missing and refuses one byte below it.
  // The case that downloads must come last, since afterwards the checkout exists and the store
  // holds the chunks.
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
    // Records each folder asked about and answers per case; any other folder fails the fetch with
    // a test message.
    const FreeSpaceQuery fake = [&](const fs::path& folder) -> tl::expected<FreeSpace, std::string> {
      asked.push_back(folder.string());
      if (folder.string() == dest) return c.checkout;
      if (folder.string() == store) return c.store;
      return tl::unexpected("test: asked about " + folder.string());
    };
    OpHandle op;
    PhaseCell phase(std::string("download"));
    // fetch_job is called directly so the free space query can be replaced.
    auto result = fetch_job(target, server_->url(), "tok", op, phase, fake);
    // Both folders are asked, checkout first, even when the checkout alone is already short.
    EXPECT_EQ(asked, (std::vector<std::string>{dest, store}));
    if (c.error.empty()) {
      EXPECT_TRUE(result.has_value()) << result.error().text;
      EXPECT_EQ(folder_contents(dest), folder_contents(dir_ / "src"));
      continue;
    }
    EXPECT_EQ(result, (tl::expected<std::string, CommandFailure>(tl::unexpect, c.error)));
    // A refusal comes before any chunk request and before the checkout folder is made.
    EXPECT_EQ(server_->request_count("/chunks/.*"), 0u);
    EXPECT_FALSE(fs::exists(dest));
  }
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
  // Saving the same session again fails the same way, so the fetch answers with the save's own
  // error.
  const auto expected = save_desktop_prefs(session());
  ASSERT_FALSE(expected.has_value());
  EXPECT_EQ(run.result.error(), expected.error());
  const fs::path main_dir = dir_ / "builds" / "Space_Game" / "win64" / "main";
  // The checkout and its target stay in place even though the fetch answered an error.
  EXPECT_EQ(folder_contents(main_dir), folder_contents(dir_ / "src"));
  EXPECT_EQ(session().targets, (std::vector<LocalTarget>{{"Space Game", "win64", "main", main_dir.string(), id}}));
}

}  // namespace
}  // namespace tavra::desktop::testing
