// Transfers hold the store's shared lock: a prune that has the store to itself holds them
// up, and cannot start while they run.

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <atomic>
#include <chrono>
#include <fstream>
#include <functional>
#include <sstream>
#include <thread>

#include "tavra/transfer.hpp"
#include "transfer_fixture.hpp"

namespace tavra {
namespace {

namespace fs = std::filesystem;

// Whether /proc/locks lists a process waiting for a lock on `file` (its "->" lines).
bool someone_waits_for(const fs::path& file) {
  // If stat fails there is no inode to match, so this answers false and callers keep polling.
  struct stat st;
  if (::stat(file.c_str(), &st) != 0) return false;
  const std::string inode = ":" + std::to_string(st.st_ino);
  std::ifstream locks("/proc/locks");
  for (std::string line; std::getline(locks, line);) {
    if (line.find("->") == std::string::npos) continue;
    std::istringstream fields(line);
    for (std::string field; fields >> field;) {
      // Fields read MAJ:MIN:INODE, so two colons are required. For inode 4711 the suffix is
      // ":4711": "08:02:4711" matches, while "08:02:14711" does not.
      if (field.size() > inode.size() && field.ends_with(inode) && field.find(':') != field.rfind(':')) return true;
    }
  }
  return false;
}

using TransferLock = testing::TransferFixture;

// Each case holds the store's exclusive lock, starts the transfer on a thread, and waits until the
// kernel shows a blocked waiter on the lock file. The transfer must not have finished by then.
// Releasing the lock must let it complete.
TEST_F(TransferLock, PullAndPushWaitWhileAPruneHasTheStore) {
  const auto refs = stored_chunks(store_, {testing::random_bytes(5000, 1), testing::random_bytes(7000, 2)});
  const ContentId id = *store_.save_manifest(Manifest{{"a.bin", refs}});
  const Store other = open_store("other");
  const PublishMeta meta{"game", "win64", std::nullopt, std::nullopt, std::nullopt};

  struct Case {
    const char* what;
    const Store& store;
    std::function<IoResult<TransferTotals>(OpHandle&)> run;
  };
  // Order matters: the push publishes the build to the server, and the pull case then fetches it
  // into the empty store other.
  const Case cases[] = {
      {"push", store_, [&](OpHandle& op) { return push_build(store_, *remote_, id, meta, op); }},
      {"pull", other, [&](OpHandle& op) { return pull_build(other, *remote_, id, op); }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    auto pruning = c.store.lock_exclusive();
    ASSERT_TRUE(pruning.has_value()) << pruning.error().message;
    std::atomic<bool> finished{false};
    // Preset to a failure so that a transfer that never ran cannot pass.
    IoResult<TransferTotals> result = fail_other("not run");
    std::thread transfer([&] {
      OpHandle op;
      result = c.run(op);
      finished = true;
    });
    // Polling stops either when the transfer finishes, which is a failure here, or once it is seen
    // queued on this file.
    const fs::path lock_file = c.store.root / kStoreLockFile;
    while (!finished && !someone_waits_for(lock_file)) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    EXPECT_FALSE(finished.load()) << "ran while the store was being pruned";
    // Overwriting the held lock with an error drops it, letting the blocked transfer go on.
    pruning = fail_other("released");
    transfer.join();
    ASSERT_TRUE(result.has_value()) << result.error().message;
    // Both cases move the two chunks, because the server and other each start without them.
    EXPECT_EQ(result->chunks, 2u);
  }
}

}  // namespace
}  // namespace tavra
