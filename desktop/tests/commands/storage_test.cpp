/*
 * Tests the storage report, clear_cache and delete_checkout commands end to end on a
 * CommandFixture. StorageTest::fetched seeds a build, lays out its checkout with a marker and
 * records it in the session, which is the state every other test then measures, clears or deletes.
 * snapshot records a tree so a refused deletion can be shown to leave the disk byte for byte as it
 * was. without_read_override and poison set up the unreadable folder and the poisoned locks, and
 * delete_in_child runs the delete helper as its own process so it can be killed partway through.
 */
#include "commands/storage.hpp"

#include <gtest/gtest.h>
#include <linux/capability.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <functional>
#include <stdexcept>
#include <thread>

#include "app/desktop_prefs.hpp"
#include "app/destination.hpp"
#include "command_fixture.hpp"
#include "tavra/checkout.hpp"
#include "tavra/settings.hpp"

// The process environment, handed unchanged to the spawned delete helper by posix_spawn.
extern char** environ;

namespace tavra::desktop::testing {
namespace {

using Clock = std::chrono::steady_clock;

// Runs fn on a thread that has given up the capabilities that let root read any folder, so a
// folder of mode 000 is unreadable for root too (CI runs as root). Threads started inside fn
// inherit this; the test's other threads keep their capabilities.
void without_read_override(const std::function<void()>& fn) {
  // Capturing by reference holds because the thread is joined before this function returns; capset
  // changes only the calling thread, so the caller keeps its capabilities.
  std::thread worker([&] {
    // Version 3 of the header reads and writes two data words, 64 capability bits in all, hence
    // the two-element array.
    __user_cap_header_struct header{_LINUX_CAPABILITY_VERSION_3, 0};
    __user_cap_data_struct data[2] = {};
    // A failing ASSERT here returns from the lambda only, so fn is skipped but the failure is
    // still recorded.
    ASSERT_EQ(::syscall(SYS_capget, &header, data), 0);
    // cap / 32 picks the word and cap % 32 the bit: CAP_DAC_READ_SEARCH is 2, so it clears bit 1
    // << 2 of data[0]. Only the effective set is changed.
    for (const int cap : {CAP_DAC_OVERRIDE, CAP_DAC_READ_SEARCH}) data[cap / 32].effective &= ~(1u << (cap % 32));
    ASSERT_EQ(::syscall(SYS_capset, &header, data), 0);
    fn();
  });
  worker.join();
}

// Takes the lock and throws while the guard is still held, so the guard is destroyed during
// unwinding; the tests below then expect that lock to report itself poisoned.
template <class M>
void poison(M& mutex) {
  try {
    auto guard = mutex.lock();
    throw std::runtime_error("a holder failed");
  } catch (const std::runtime_error&) {
  }
}

// Everything below `dir` without following links: relative path -> content, "->target" for
// a link, "/" for a folder. What a refused deletion must leave exactly as it was.
std::map<std::string, std::string> snapshot(const fs::path& dir) {
  std::map<std::string, std::string> out;
  // symlink_status, so a missing path gives an empty map while a link, even a dangling one, is
  // still walked.
  if (!fs::exists(fs::symlink_status(dir))) return out;
  // The iterator is built without follow_directory_symlink, so a linked folder shows up as one
  // entry and is never descended into.
  for (auto it = fs::recursive_directory_iterator(dir); it != fs::recursive_directory_iterator(); ++it) {
    // generic_string gives forward slashes, so the keys compare equal between two snapshots of the
    // same tree.
    const std::string rel = fs::relative(it->path(), dir).generic_string();
    if (it->is_symlink()) {
      // A link is recorded by its target text, so repointing it counts as a change even when the
      // content it reaches is the same.
      out[rel] = "->" + fs::read_symlink(it->path()).string();
    } else if (it->is_directory()) {
      out[rel] = "/";
    } else {
      out[rel] = file_text(it->path());
    }
  }
  return out;
}

class StorageTest : public CommandFixture {
 protected:
  // A build of `files` fetched into its destination under the session's build root and
  // recorded in the session, as a fetch would leave it.
  LocalTarget fetched(const std::string& name, const std::map<std::string, std::string>& files,
                      const std::string& game = "Arena", const std::string& platform = "win64") {
    // The build goes into the store first; the checkout and its recorded build id both come from
    // the returned content id.
    const ContentId id = seed_build(game, platform, files);
    // An empty name stands for a checkout pinned by id, recorded as "build:" followed by the hex
    // id.
    const std::string recorded_name = name.empty() ? "build:" + id_to_hex(id) : name;
    auto path = checkout_destination(build_root_, game, platform, recorded_name);
    EXPECT_TRUE(path.has_value());
    LocalTarget t{game, platform, recorded_name, *path, id_to_hex(id)};
    // The marker written here counts toward the checkout's size, which is why marker_size is added
    // to the expected byte counts.
    make_checkout(t);
    // Recorded last, in order, so storage reports checkouts in the order fetched was called.
    session_guard()->targets.push_back(t);
    return t;
  }

  std::uint64_t marker_size(const LocalTarget& t) { return fs::file_size(fs::path(t.path) / kCheckoutMarkerFile); }

  StorageInfo storage_info() {
    auto reply = run(storage(context()));
    EXPECT_TRUE(reply.has_value()) << reply.error().text;
    // On failure an empty StorageInfo is returned, so a test that only EXPECTs keeps running and
    // reports its later mismatches too.
    if (!reply) return {};
    auto info = json::read<StorageInfo>(*reply);
    EXPECT_TRUE(info.has_value()) << info.error().display();
    return info ? *info : StorageInfo{};
  }

  // desktop.json under the fixture's home folder, read back to check what delete_checkout saved.
  fs::path prefs_file() { return dir_ / "home" / ".tavra" / "desktop.json"; }
};

TEST_F(StorageTest, NoCheckoutsAndAnEmptyStore) {
  auto reply = run(storage(context()));
  ASSERT_TRUE(reply.has_value()) << reply.error().text;
  // An empty store still reports its cache path and all-zero counts, and no checkouts gives an
  // empty array.
  EXPECT_EQ(*reply, R"({"cache":{"chunks":0,"chunk_bytes":0,"manifests":0,"manifest_bytes":0},"cachePath":")" +
                        (dir_ / "store").string() + R"(","checkouts":[],"checkoutBytes":0})");

  reply = run(clear_cache(context()));
  ASSERT_TRUE(reply.has_value()) << reply.error().text;
  // Clearing an empty store succeeds and reports zeroes rather than failing.
  EXPECT_EQ(*reply, R"({"manifests_removed":0,"chunks_removed":0,"bytes_freed":0,"bytes_kept":0})");
}

TEST_F(StorageTest, MeasuresEveryCheckoutWithoutFollowingLinks) {
  // The hidden file counts: stream's size is 3000 + 10 bytes plus its marker.
  const LocalTarget stream = fetched("main", {{"bin/game.exe", std::string(3000, 'g')}, {".hidden/cfg", "0123456789"}});
  const LocalTarget pinned = fetched("", {{"data.pak", std::string(777, 'p')}});
  // A large folder and a file outside, linked from inside the checkout.
  write_text(dir_ / "outside" / "big.bin", std::string(100000, 'o'));
  // Neither link adds to stream's size: the 100000 bytes outside are never reached.
  fs::create_directory_symlink(dir_ / "outside", fs::path(stream.path) / "link-to-folder");
  fs::create_symlink(dir_ / "outside" / "big.bin", fs::path(stream.path) / "bin" / "link-to-file");
  // Recorded in the session but never created on disk, so it reports zero bytes and exists false.
  const LocalTarget gone{"Arena", "win64", "gone", (dir_ / "builds" / "gone").string(), std::string(32, 'b')};
  // A recorded path that is a regular file also reports exists false and zero bytes rather than
  // failing the report.
  const LocalTarget file{"Arena", "win64", "file", (dir_ / "a-file").string(), std::string(32, 'c')};
  write_text(file.path, "not a folder");
  {
    auto s = session_guard();
    // Inserted at index 1, so the expected order below is stream, gone, pinned, file: the report
    // keeps the session's order.
    s->targets.insert(s->targets.begin() + 1, gone);
    s->targets.push_back(file);
  }

  auto reply = run(storage(context()));
  ASSERT_TRUE(reply.has_value()) << reply.error().text;
  // The entry's JSON form, keys in order.
  EXPECT_NE(reply->find(R"({"game":"Arena","platform":"win64","name":"gone","path":")" + gone.path +
                        R"(","buildId":")" + gone.build_id + R"(","bytes":0,"exists":false})"),
            std::string::npos)
      << *reply;
  // The JSON reply reads back into StorageInfo with the same checkouts as the string check above.
  const StorageInfo info = *json::read<StorageInfo>(*reply);
  const std::uint64_t stream_bytes = 3000 + 10 + marker_size(stream);
  const std::uint64_t pinned_bytes = 777 + marker_size(pinned);
  ASSERT_EQ(info.checkouts.size(), 4u);
  const std::vector<std::pair<std::string, std::pair<std::uint64_t, bool>>> expected = {
      {stream.path, {stream_bytes, true}}, {gone.path, {0, false}}, {pinned.path, {pinned_bytes, true}},
      {file.path, {0, false}}};
  for (std::size_t i = 0; i < expected.size(); ++i) {
    EXPECT_EQ(info.checkouts[i].path, expected[i].first);
    EXPECT_EQ(info.checkouts[i].bytes, expected[i].second.first) << expected[i].first;
    EXPECT_EQ(info.checkouts[i].exists, expected[i].second.second) << expected[i].first;
  }
  EXPECT_EQ(info.checkouts[2].name, pinned.name);
  EXPECT_EQ(info.checkouts[2].build_id, pinned.build_id);
  // Only the two checkouts that exist add to the total.
  EXPECT_EQ(info.checkout_bytes, stream_bytes + pinned_bytes);
  // Three distinct file contents give three chunks, 3000 + 10 + 777 = 3787 bytes, and two builds
  // give two manifests.
  EXPECT_EQ(info.cache.chunks, 3u);
  EXPECT_EQ(info.cache.chunk_bytes, 3000u + 10 + 777);
  EXPECT_EQ(info.cache.manifests, 2u);
}

TEST_F(StorageTest, AnUnreadableSubfolderFailsTheWholeReport) {
  const LocalTarget t = fetched("main", {{"a/b/deep.bin", "deep"}, {"top.bin", "top"}});
  const fs::path locked = fs::path(t.path) / "a" / "b";
  // Mode 000 on the innermost folder, so the top of the checkout is still readable and only the
  // deep walk fails.
  fs::permissions(locked, fs::perms::none);
  CommandResult reply;
  without_read_override([&] {
    // A runtime of its own, created inside the thread, so the threads the scan starts inherit the
    // dropped capabilities.
    Runtime rt;
    reply = run_and_wait(rt, storage(CommandContext{rt, *state_, nullptr}));
  });
  // Restored before any ASSERT can return early, so the temporary folder can still be removed
  // afterwards.
  fs::permissions(locked, fs::perms::owner_all);
  ASSERT_FALSE(reply.has_value());
  // The error names the checkout being scanned, not the subfolder that could not be read.
  EXPECT_EQ(reply.error(), "scanning " + t.path + ": Permission denied (os error 13)");
}

TEST_F(StorageTest, ClearCacheEmptiesTheStoreAndLeavesCheckoutsAlone) {
  fetched("main", {{"one.bin", "11111"}, {"two.bin", "222"}});
  fetched("qa", {{"three.bin", "3333333"}});
  const StorageInfo before = storage_info();
  ASSERT_EQ(before.cache.chunks, 3u);

  auto reply = run(clear_cache(context()));
  ASSERT_TRUE(reply.has_value()) << reply.error().text;
  // 15 bytes freed is the three chunks 5 + 3 + 7; both manifests and all three chunks go.
  EXPECT_EQ(*reply, R"({"manifests_removed":2,"chunks_removed":3,"bytes_freed":15,"bytes_kept":0})");

  const StorageInfo after = storage_info();
  EXPECT_EQ(after.cache, CacheStats{});
  ASSERT_EQ(after.checkouts.size(), 2u);
  for (std::size_t i = 0; i < 2; ++i) {
    EXPECT_TRUE(after.checkouts[i].exists);
    // Each checkout keeps exactly its size from before the cache was emptied.
    EXPECT_EQ(after.checkouts[i].bytes, before.checkouts[i].bytes);
  }
  EXPECT_EQ(after.checkout_bytes, before.checkout_bytes);
}

TEST_F(StorageTest, LockAndSlotGuards) {
  fetched("main", {{"a.bin", "a"}});
  const std::string path = session_guard()->targets[0].path;

  // An operation in the slot: storage still runs, the two that change things refuse.
  *state_->op.lock() = std::make_shared<OpHandle>();
  EXPECT_TRUE(run(storage(context())).has_value());
  EXPECT_EQ(run(clear_cache(context())).error().text, busy_clearing_cache);
  EXPECT_EQ(run(delete_checkout(context(), path)).error().text, busy_deleting_checkout);
  *state_->op.lock() = nullptr;

  // A poisoned session: clear_cache needs none and still works.
  poison(state_->session);
  EXPECT_EQ(run(storage(context())).error(), "session lock poisoned");
  EXPECT_EQ(run(delete_checkout(context(), path)).error(), "session lock poisoned");
  EXPECT_TRUE(run(clear_cache(context())).has_value());

  poison(state_->op);
  EXPECT_EQ(run(clear_cache(context())).error(), "operation lock poisoned");
  EXPECT_EQ(run(delete_checkout(context(), path)).error(), "operation lock poisoned");
  // The delete refused by a poisoned lock left the checkout and its marker in place.
  EXPECT_TRUE(fs::exists(fs::path(path) / kCheckoutMarkerFile));
}

// Every refusal leaves the disk, the session and desktop.json as they were.
TEST_F(StorageTest, DeleteCheckoutRefusals) {
  // The marker's leading members, shared by the cases that rewrite the marker below.
  const std::string marker_start = R"({"server":"s","game":"Arena","platform":"win64","name":"main",)";
  struct Case {
    std::string what;
    std::function<void(Session&, const LocalTarget&)> setup;
    std::string error;
    // The path asked for; the recorded one when empty.
    std::function<std::string(const LocalTarget&)> argument = {};
  };
  // A checkout into the folder under way, as another instance's fetch holds it.
  std::optional<CheckoutLock> fetching;
  const std::vector<Case> cases = {
      {"trailing separator", {}, "unknown managed checkout", [](const LocalTarget& t) { return t.path + "/"; }},
      {"a checkout into it runs",
       [&](Session&, const LocalTarget& t) {
         auto lock = lock_checkout_target(t.path);
         ASSERT_TRUE(lock.has_value()) << lock.error().display();
         fetching = std::move(*lock);
       },
       "another checkout into " + build_root_ + "/Arena/win64/main is running"},
      {"a checkout into it runs through a link to the build root",
       [&](Session&, const LocalTarget&) {
         fs::remove(dir_ / "linked");
         fs::create_directory_symlink(build_root_, dir_ / "linked");
         // Locking through a link still refuses the delete, and the error names the path under the
         // real build root.
         auto lock = lock_checkout_target(dir_ / "linked" / "Arena" / "win64" / "main");
         ASSERT_TRUE(lock.has_value()) << lock.error().display();
         fetching = std::move(*lock);
       },
       "another checkout into " + build_root_ + "/Arena/win64/main is running"},
      {"a fetch is writing its swap folder",
       [&](Session&, const LocalTarget& t) {
         // Holding the swap folder's lock alone is enough for the delete to see a checkout under
         // way.
         auto swap_folder = DirHandle::open(t.path + ".tavra-staging");
         ASSERT_TRUE(swap_folder.has_value()) << swap_folder.error().display();
         ASSERT_TRUE(swap_folder->try_lock().value_or(false));
         fetching = CheckoutLock{std::nullopt, std::move(*swap_folder)};
       },
       "another checkout into " + build_root_ + "/Arena/win64/main is running"},
      {"doubled separator", {}, "unknown managed checkout",
       [&](const LocalTarget&) { return build_root_ + "//Arena/win64/main"; }},
      {"no build root", [](Session& s, const LocalTarget&) { s.build_root = "  "; },
       "choose a build root first"},
      {"build root changed", [&](Session& s, const LocalTarget&) { s.build_root = (dir_ / "elsewhere").string(); },
       "refusing to delete a checkout outside the current build root"},
      {"build root differs in case", [&](Session& s, const LocalTarget&) { s.build_root = (dir_ / "Builds").string(); },
       "refusing to delete a checkout outside the current build root"},
      {"no marker", [](Session&, const LocalTarget& t) { fs::remove(fs::path(t.path) / kCheckoutMarkerFile); },
       "refusing to delete a checkout without its tavra marker"},
      {"marker without build_id",
       [&](Session&, const LocalTarget& t) {
         write_text(fs::path(t.path) / kCheckoutMarkerFile, marker_start + R"("extra":1})");
       },
       "refusing to delete a checkout with an invalid tavra marker"},
      {"text after the marker",
       [&](Session&, const LocalTarget& t) {
         write_text(fs::path(t.path) / kCheckoutMarkerFile, marker_start + R"("build_id":")" + t.build_id + "\"}\nx");
       },
       "refusing to delete a checkout with an invalid tavra marker"},
      {"marker of another build",
       [&](Session&, const LocalTarget& t) {
         write_text(fs::path(t.path) / kCheckoutMarkerFile,
                    marker_start + R"("build_id":")" + std::string(32, 'f') + "\"}");
       },
       "refusing to delete a checkout whose marker does not match"},
      {"marker of another platform",
       [&](Session&, const LocalTarget& t) {
         write_text(fs::path(t.path) / kCheckoutMarkerFile,
                    R"({"server":"s","game":"Arena","platform":"linux","name":"main","build_id":")" + t.build_id +
                        "\"}");
       },
       "refusing to delete a checkout whose marker does not match"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // Each case starts from a fresh build root and an empty session, so a setup from the case
    // before cannot leak in.
    fs::remove_all(build_root_);
    session_guard()->targets.clear();
    session_guard()->build_root = build_root_;
    const LocalTarget t = fetched("main", {{"bin/a.bin", "aaaa"}, {".cfg", "c"}});
    // A swap folder with leftover content, so the snapshot also shows a refusal never touches it.
    write_text(fs::path(t.path + ".tavra-staging") / "half.bin", "left by a killed fetch");
    if (c.setup) c.setup(*session_guard(), t);
    // Saved before the snapshot so desktop.json exists and its text can be compared after the
    // refusal.
    ASSERT_TRUE(save_desktop_prefs(*session_guard()).has_value());
    const auto disk = snapshot(dir_ / "builds");
    const Session session = *session_guard();
    const std::string prefs = file_text(prefs_file());

    // The argument is the recorded path unless the case builds its own.
    auto reply = run(delete_checkout(context(), c.argument ? c.argument(t) : t.path));
    ASSERT_FALSE(reply.has_value());
    EXPECT_EQ(reply.error(), c.error);
    EXPECT_EQ(snapshot(dir_ / "builds"), disk);
    EXPECT_EQ(*session_guard(), session);
    EXPECT_EQ(file_text(prefs_file()), prefs);
    // Releases any lock the case took; without this the next round's remove_all and fetch would
    // run against a held checkout.
    fetching.reset();
  }
}

TEST_F(StorageTest, DeleteRemovesTheCheckoutAndItsSwapFolderButNothingALinkPointsAt) {
  const LocalTarget other = fetched("qa", {{"q.bin", "q"}});
  LocalTarget t = fetched("main", {{"bin/a.bin", std::string(4096, 'a')}, {".cfg", "cfg"}});
  // Recorded with a doubled and a trailing separator: still the destination's path.
  const std::string recorded = build_root_ + "//Arena/win64/main/";
  session_guard()->targets.back().path = recorded;
  write_text(dir_ / "outside" / "keep.bin", std::string(50000, 'k'));
  fs::create_directory_symlink(dir_ / "outside", fs::path(t.path) / "bin" / "outside");
  fs::create_symlink(dir_ / "outside" / "keep.bin", fs::path(t.path) / "keep-link");
  // Another server and a member of a later version: the deletion still goes ahead.
  const std::string marker = R"({"server":"https://other.example","game":"Arena","platform":"win64",)"
                             R"("name":"main","build_id":")" + t.build_id + R"(","added_later":[1,2]})";
  write_text(fs::path(t.path) / kCheckoutMarkerFile, marker);
  write_text(fs::path(t.path + ".tavra-staging") / "half.bin", "left by a killed fetch");

  auto reply = run(delete_checkout(context(), recorded));
  ASSERT_TRUE(reply.has_value()) << reply.error().text;
  // The reply is the bytes removed: 4096 + 3 for the files plus the rewritten marker's length,
  // with nothing behind the links counted.
  EXPECT_EQ(*reply, std::to_string(4096 + 3 + marker.size()));
  // symlink_status, so a link left in the checkout's place would also fail this.
  EXPECT_FALSE(fs::exists(fs::symlink_status(t.path)));
  EXPECT_FALSE(fs::exists(fs::symlink_status(t.path + ".tavra-staging")));
  EXPECT_EQ(snapshot(dir_ / "outside"), (std::map<std::string, std::string>{{"keep.bin", std::string(50000, 'k')}}));
  EXPECT_TRUE(fs::exists(fs::path(other.path) / "q.bin"));
  // Nothing of the checkout's is left beside the other one: its lock lives in the store.
  std::vector<std::string> beside;
  // Lists the platform folder shared by both checkouts; only qa may remain there.
  for (const auto& e : fs::directory_iterator(fs::path(other.path).parent_path())) {
    beside.push_back(e.path().filename().string());
  }
  EXPECT_EQ(beside, std::vector<std::string>{"qa"});
  // The deleted target is dropped from the session and from the saved preferences alike.
  EXPECT_EQ(session_guard()->targets, std::vector<LocalTarget>{other});
  auto saved = read_desktop_prefs(file_text(prefs_file()));
  ASSERT_TRUE(saved.has_value());
  EXPECT_EQ(saved->targets, std::vector<LocalTarget>{other});
}

TEST_F(StorageTest, DeleteNeverFollowsACheckoutThatIsItselfALink) {
  const LocalTarget t = fetched("main", {{"a.bin", "a"}});
  fs::rename(t.path, dir_ / "real");
  // The recorded path is now a link to the real folder; the delete refuses and leaves the link,
  // the folder and the session's target as they were.
  fs::create_directory_symlink(dir_ / "real", t.path);
  auto reply = run(delete_checkout(context(), t.path));
  ASSERT_FALSE(reply.has_value());
  EXPECT_EQ(reply.error(), "refusing to delete a checkout that is a symbolic link");
  EXPECT_TRUE(fs::exists(dir_ / "real" / "a.bin"));
  EXPECT_EQ(session_guard()->targets.size(), 1u);
}

// A root typed relative is kept as typed in the session, but the checkout is recorded where it
// really is: after a restart from another folder, with the root settings.json gave back, the
// delete finds it inside the build root.
TEST_F(StorageTest, ACheckoutUnderARelativeRootIsDeletedAfterARestartElsewhere) {
  // From dir_ the relative root "builds" resolves to dir_/builds, the same folder as before.
  fs::current_path(dir_);
  build_root_ = "builds";
  session_guard()->build_root = build_root_;
  ASSERT_TRUE(save_build_root(build_root_).has_value());
  const LocalTarget t = fetched("main", {{"a.bin", "aaaa"}});
  // The checkout is recorded by its absolute path even though the root was typed relative.
  EXPECT_EQ(t.path, (dir_ / "builds" / "Arena" / "win64" / "main").string());
  ASSERT_TRUE(save_desktop_prefs(*session_guard()).has_value());

  // A restart from another folder: the session is rebuilt from the saved root and saved targets,
  // and context() then uses this new state.
  fs::current_path(dir_ / "home");
  auto root = load_build_root();
  ASSERT_TRUE(root.has_value());
  state_ = std::make_unique<AppState>(
      Session{server_->url(), "tok", root->string(), "", read_desktop_prefs(file_text(prefs_file()))->targets});
  // Four bytes of a.bin plus the marker, taken before the delete removes the marker.
  const std::uint64_t bytes = 4 + marker_size(t);
  auto reply = run(delete_checkout(context(), t.path));
  ASSERT_TRUE(reply.has_value()) << reply.error().text;
  EXPECT_EQ(*reply, std::to_string(bytes));
  EXPECT_FALSE(fs::exists(t.path));
}

TEST_F(StorageTest, AVanishedCheckoutIsForgottenWithZero) {
  const LocalTarget a = fetched("main", {{"a.bin", "a"}});
  const LocalTarget b = fetched("qa", {{"b.bin", "b"}});
  fs::remove_all(a.path);
  fs::remove_all(b.path);
  // A recorded checkout missing from disk is forgotten with zero bytes; b is kept because it was
  // not asked for.
  auto reply = run(delete_checkout(context(), a.path));
  ASSERT_TRUE(reply.has_value()) << reply.error().text;
  EXPECT_EQ(*reply, "0");
  EXPECT_EQ(session_guard()->targets, std::vector<LocalTarget>{b});
  EXPECT_EQ(read_desktop_prefs(file_text(prefs_file()))->targets, std::vector<LocalTarget>{b});

  // A save that fails is the reply; the target is gone from the session all the same.
  fs::remove_all(dir_ / "home" / ".tavra");
  // A file where the preferences folder should be, so saving desktop.json fails.
  write_text(dir_ / "home" / ".tavra", "a file where the folder should be");
  reply = run(delete_checkout(context(), b.path));
  ASSERT_FALSE(reply.has_value());
  // The failed save is the reply, yet the session has already dropped the target.
  EXPECT_TRUE(session_guard()->targets.empty());
}

// Runs the delete helper on `t` and kills it after `delay` unless it ended first; true when
// it was killed.
bool delete_in_child(const std::string& build_root, const LocalTarget& t, std::chrono::microseconds delay) {
  // TAVRA_DELETE_CHILD is the helper's path; it takes the build root and then the target's fields
  // in this order.
  std::vector<std::string> args = {TAVRA_DELETE_CHILD, build_root, t.game, t.platform, t.name, t.path, t.build_id};
  std::vector<char*> argv;
  // posix_spawn wants mutable char pointers; args outlives the spawn, so the pointers stay valid.
  for (auto& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  pid_t pid = 0;
  EXPECT_EQ(::posix_spawn(&pid, argv[0], nullptr, nullptr, argv.data(), environ), 0);
  const auto deadline = Clock::now() + delay;
  int status = 0;
  bool ended = false;
  // Polls every 200 microseconds without blocking until the helper ends or the delay runs out.
  while (!ended && Clock::now() < deadline) {
    ended = ::waitpid(pid, &status, WNOHANG) == pid;
    if (!ended) std::this_thread::sleep_for(std::chrono::microseconds(200));
  }
  if (!ended) {
    ::kill(pid, SIGKILL);
    // Reaps the killed helper so status holds the signal it died of.
    EXPECT_EQ(::waitpid(pid, &status, 0), pid);
  }
  // Killed by a signal means the kill came first; an exit must be a clean zero, or the helper
  // failed by itself.
  if (WIFSIGNALED(status)) return true;
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "the delete failed on its own";
  return false;
}

// A delete killed at varied points of removing a checkout of a few thousand tiny files leaves
// the checkout whole or gone, and whatever it leaves the next delete or fetch of that checkout
// takes without a hand.
TEST_F(StorageTest, ADeleteKilledMidwayLeavesWhatTheNextDeleteOrFetchTakes) {
  std::map<std::string, std::string> files;
  // 2000 one-line files spread over eight folders d0 to d7, so removal takes long enough to be
  // interrupted.
  for (int i = 0; i < 2000; ++i) files["d" + std::to_string(i % 8) + "/f" + std::to_string(i)] = std::to_string(i);
  const LocalTarget t = fetched("main", files);
  const fs::path swap_folder = t.path + ".tavra-staging";
  const auto whole = snapshot(t.path);
  ASSERT_TRUE(save_desktop_prefs(*session_guard()).has_value());

  const auto since = [](Clock::time_point start) {
    return std::chrono::duration_cast<std::chrono::microseconds>(Clock::now() - start);
  };
  const auto start = Clock::now();
  // Given 120 seconds, the first run is expected to finish; its length sets where the kills are
  // aimed.
  ASSERT_FALSE(delete_in_child(build_root_, t, std::chrono::seconds(120)));
  auto full = since(start);
  ASSERT_FALSE(fs::exists(t.path));

  // The build is in the store already: a fetch of it is the checkout alone.
  const Store store = *Store::open(dir_ / "store");
  const CheckoutMarker marker{server_->url(), t.game, t.platform, t.name, t.build_id};
  // Checks the build out again from the store; a failure stops the test, since later rounds would
  // have no checkout.
  const auto fetch_again = [&] {
    OpHandle op;
    auto checked = checkout_build(store, *id_from_hex(t.build_id), t.path, marker, op);
    EXPECT_TRUE(checked.has_value()) << checked.error().display();
    return checked.has_value();
  };

  constexpr int kRounds = 12;
  int midway = 0;  // kills that left part of the checkout behind
  for (int round = 0; round < kRounds; ++round) {
    SCOPED_TRACE("round " + std::to_string(round));
    if (!fetch_again()) return;
    // Spread over the second half of the helper's run, where the removal is.
    const std::chrono::microseconds delay(full.count() * (kRounds + round) / (2 * kRounds));
    const auto started = Clock::now();
    if (!delete_in_child(build_root_, t, delay)) {
      full = since(started);  // the first run paid for a cold start; aim at the runs now
      continue;
    }
    // A killed delete leaves the checkout path either whole or gone, never partly removed.
    if (fs::exists(t.path)) {
      EXPECT_EQ(snapshot(t.path), whole) << "a killed delete left the checkout partly removed";
    }
    // Counted when the kill left the swap folder on disk.
    midway += fs::exists(swap_folder) ? 1 : 0;

    if (round % 2 == 0) {
      // Even rounds: the next delete must take whatever was left and finish; the target is
      // recorded again because the delete dropped it.
      auto reply = run(delete_checkout(context(), t.path));
      ASSERT_TRUE(reply.has_value()) << reply.error().text;
      EXPECT_FALSE(fs::exists(t.path));
      session_guard()->targets.push_back(t);
    } else {
      // Odd rounds: a fetch over whatever was left must restore the checkout exactly.
      if (!fetch_again()) return;
      EXPECT_EQ(snapshot(t.path), whole);
    }
    // Both the delete and the fetch leave no swap folder behind.
    EXPECT_FALSE(fs::exists(swap_folder));
  }
  // Reports how many kills actually landed midway, since the timing decides whether the
  // interrupted case was tried at all.
  std::printf("delete killed midway %d of %d times (full run %lld us)\n", midway, kRounds,
              static_cast<long long>(full.count()));
}

}  // namespace
}  // namespace tavra::desktop::testing
