// stage end to end through the command function.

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

}  // namespace
}  // namespace tavra::desktop::testing
