// What fetch, stage and publish share: one operation at a time, refusals, build identifiers and
// the texts of failed transfers.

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

// Every chunk GET is held up 1.5 s. Once the server has seen one, the fetch holds the operation
// slot, so each of the three commands tried next must get the same busy text.
TEST_F(TransferCommands, SecondOperationRefusedWhileOneRuns) {
  make_many_chunks(dir_ / "src", 3);
  const std::string id = stage_and_publish(dir_ / "src");
  ASSERT_FALSE(id.empty());
  // A fresh home means the fetch starts from an empty store, as on another machine, so it must
  // download from the server.
  use_home("fetcher");
  ASSERT_TRUE(server_->add_fault(slow("GET", "/chunks/.*", 1500)));

  auto app = std::make_shared<RecordingAppHandle>();
  auto running = start(fetch(context(app), {id, "win64", "main"}));
  // This only fails if the fetch never reaches the server within the one-minute limit of
  // wait_until.
  ASSERT_TRUE(wait_until([&] { return server_->request_count("/chunks/.*", "GET") > 0; }));

  const CommandResult busy(tl::unexpect, "another operation is already running");
  EXPECT_EQ(run_fetch({id, "win64", "qa"}).result, busy);
  EXPECT_EQ(run_stage(dir_ / "src").result, busy);
  EXPECT_EQ(run_publish(publish_request(id)).result, busy);

  // Their own checks come before the slot; the running fetch keeps the session it copied.
  {
    // With the slot still taken, blanking game and build root makes each command answer with its
    // own input error instead of the busy text.
    auto live = state_->session.lock();
    live->game = "";
    live->build_root = "  ";
  }
  EXPECT_EQ(run_fetch({id, "win64", "qa"}).result, CommandResult(tl::unexpect, "choose a build root first"));
  EXPECT_EQ(run_stage(dir_ / "src").result, CommandResult(tl::unexpect, "select a game first"));
  EXPECT_EQ(run_publish(publish_request(id)).result, CommandResult(tl::unexpect, "game and platform are required"));

  // The running fetch still succeeds under the Space_Game folder, and its first progress event
  // must be in "download", sent before it answered.
  Answered run = wait(running, app);
  ASSERT_TRUE(run.result.has_value()) << run.result.error().text;
  expect_progress(run, {"download", "install"}, true);
  const fs::path main_dir = dir_ / "builds" / "Space_Game" / "win64" / "main";
  // folder_contents skips dot names such as the checkout marker, so the installed folder must
  // match the source file for file.
  EXPECT_EQ(folder_contents(main_dir), folder_contents(dir_ / "src"));
  // The recorded target keeps the game name with its space; only the folder on disk uses an
  // underscore.
  EXPECT_EQ(session().targets, (std::vector<LocalTarget>{{"Space Game", "win64", "main", main_dir.string(), id}}));
  EXPECT_EQ(load_desktop_prefs().game, "");
}

// Each case must be refused before the slot is claimed or anything is sent: no operation runs
// afterwards, and at the end the server has logged no request, no builds folder exists and no
// target was recorded.
TEST_F(TransferCommands, RefusalsAndBadIdentifiers) {
  make_many_chunks(dir_ / "src", 2);
  Answered staged = run_stage(dir_ / "src");
  ASSERT_TRUE(staged.result.has_value());
  const std::string id = parse_stage(staged.result).build_id;
  // Clearing the log after staging leaves only what the cases send, which the final check expects
  // to be nothing.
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
         // A platform of only spaces counts as missing, like an empty one.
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
         // The version is refused on length alone at 1024 bytes, however large it is.
         r.version = std::string(10 * kMiB, 'v');
         return run_publish(r);
       },
       "version is longer than 1024 bytes"},
      {"publish, revision with a NUL", "Space Game", root,
       [&] {
         PublishRequest r = publish_request(id);
         // The length argument keeps the embedded NUL; built from the literal alone the string
         // would end at "12".
         r.rev = std::string("12\0 34", 6);
         return run_publish(r);
       },
       "source revision contains a NUL character"},
      {"publish, long configuration", "Space Game", root,
       [&] {
         PublishRequest r = publish_request(id);
         // 1025 is one byte past the 1024-byte limit for configuration.
         r.config = std::string(1025, 'c');
         return run_publish(r);
       },
       "configuration is longer than 1024 bytes"},
      {"publish, long release note", "Space Game", root,
       [&] {
         PublishRequest r = publish_request(id);
         // 65537 is one byte past the 65536-byte limit for a release note.
         r.note = std::string(65537, 'n');
         return run_publish(r);
       },
       "release note is longer than 65536 bytes"},
      {"publish, long platform", "Space Game", root,
       [&] {
         PublishRequest r = publish_request(id);
         // As a publish field the platform may take 1024 bytes; as a folder name for fetch only
         // 255.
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
         // The refusal names the build by the first ten characters of its id, as the all-zero case
         // does with "0000000000".
         EXPECT_TRUE(clear_cache_job().has_value());
         return run_publish(publish_request(id));
       },
       "staged build " + id.substr(0, 10) + " is gone from the local cache \u2014 stage the folder again"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    {
      // The session is changed under its lock before each case runs, so the cases share state only
      // through the store.
      auto live = state_->session.lock();
      live->game = c.game;
      live->build_root = c.build_root;
    }
    Answered run = c.run();
    ASSERT_FALSE(run.result.has_value());
    // An expected text ending in ": " is a prefix and the actual error must start with it.
    if (c.error.ends_with(": ")) {
      EXPECT_THAT(run.result.error().text, StartsWith(c.error));
      // The error must be longer than the prefix, so some detail follows it.
      EXPECT_GT(run.result.error().text.size(), c.error.size());
    } else if (!c.error.empty()) {
      EXPECT_EQ(run.result.error(), c.error);
    } else {
      // An empty expected text only asks for some non-empty error.
      EXPECT_FALSE(run.result.error().text.empty());
    }
    // False after every refusal shows that none of them left the slot held.
    EXPECT_EQ(operation_running(*state_), (tl::expected<bool, std::string>(false)));
  }
  EXPECT_EQ(server_->requests().size(), 0u);
  EXPECT_FALSE(fs::exists(dir_ / "builds"));
  EXPECT_TRUE(session().targets.empty());
}

// Only the first ten characters of the id appear in the publish answer, so the upper-cased id must
// differ from the original there.
TEST_F(TransferCommands, UpperCaseBuildIds) {
  make_many_chunks(dir_ / "src", 4);
  Answered staged = run_stage(dir_ / "src");
  ASSERT_TRUE(staged.result.has_value());
  const std::string id = parse_stage(staged.result).build_id;
  std::string upper = id;
  // Casting to unsigned char keeps toupper defined for every char value.
  for (char& ch : upper) ch = static_cast<char>(std::toupper(static_cast<unsigned char>(ch)));
  ASSERT_NE(upper.substr(0, 10), id.substr(0, 10)) << "the test needs a letter among the first ten";

  // Publish takes it; the answer keeps the case of the request, the server sees the id.
  Answered published = run_publish(publish_request(upper, "main"));
  ASSERT_TRUE(published.result.has_value()) << published.result.error().text;
  EXPECT_THAT(answer_text(published.result), StartsWith("Published " + upper.substr(0, 10) + " \u2014 uploaded "));
  // The manifest is looked up by the lower-case id, so publish decoded the upper-case text to the
  // same build.
  EXPECT_TRUE(server_->has_manifest(*id_from_hex(id)));

  // Fetch downloads, then the checkout refuses the marker; the chunks stay in the store.
  use_home("fetcher");
  // With the upper-case id, the download completes but the checkout refuses the marker, reported
  // under "fetch failed: ".
  Answered fetched = run_fetch({upper, "win64", "main"});
  EXPECT_EQ(fetched.result, CommandResult(tl::unexpect, "fetch failed: checkout marker build does not match build id"));
  // Four object files, one per one-chunk part file, remain in the fetcher's store, while no
  // install folder or target appears.
  EXPECT_EQ(count_files(store_dir("fetcher") / "objects"), 4u);
  EXPECT_FALSE(fs::exists(dir_ / "builds" / "Space_Game" / "win64" / "main"));
  EXPECT_TRUE(session().targets.empty());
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
  // Faults are cleared first so a refusal set for one case cannot reach the next.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    server_->clear_faults();
    if (c.fault) {
      ASSERT_TRUE(server_->add_fault(*c.fault));
    }
    // The error must name the unreachable address, then a dash and "io: ", before the client's own
    // text.
    state_->session.lock()->server = c.server;
    // Fetch cases move to an empty home so nothing can come from the publisher's store.
    if (std::string(c.what).starts_with("fetch")) use_home("fetcher");
    Answered run = c.run();
    ASSERT_FALSE(run.result.has_value());
    EXPECT_THAT(run.result.error().text, StartsWith(c.error));
    // A failed transfer is not reported as cancelled.
    EXPECT_FALSE(run.result.error().cancelled);
  }
  // None of the failed runs recorded a target.
  EXPECT_TRUE(session().targets.empty());
}

}  // namespace
}  // namespace tavra::desktop::testing
