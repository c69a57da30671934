// Kills a child process (SIGKILL) at random moments while it stages a folder and while it
// checks a build out, then shows that nothing that was whole was lost: every store object
// and manifest still hashes to its name, every manifest's chunks are present, and the
// checkout target holds the old build or the new one, never a mix.

#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <map>
#include <random>
#include <set>
#include <thread>

#include "tavra/checkout.hpp"
#include "tavra/scan.hpp"
#include "test_files.hpp"

extern char** environ;

namespace tavra {
namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;
using testing::file_text;
using testing::read_tree;
using testing::Tree;

constexpr int kKills = 12;

std::span<const std::uint8_t> bytes_of(const std::string& s) {
  return {reinterpret_cast<const std::uint8_t*>(s.data()), s.size()};
}

// Runs the helper; kills it after `delay` unless it ended first. True when it was killed.
bool run_child(const std::vector<std::string>& args, std::chrono::microseconds delay) {
  std::vector<char*> argv;
  std::string exe = TAVRA_CRASH_CHILD;
  argv.push_back(exe.data());
  std::vector<std::string> copy = args;
  for (auto& a : copy) argv.push_back(a.data());
  argv.push_back(nullptr);
  pid_t pid = 0;
  EXPECT_EQ(::posix_spawn(&pid, exe.c_str(), nullptr, nullptr, argv.data(), environ), 0);
  const auto deadline = Clock::now() + delay;
  int status = 0;
  bool exited = false;
  while (Clock::now() < deadline) {
    if (::waitpid(pid, &status, WNOHANG) == pid) {
      exited = true;
      break;
    }
    std::this_thread::sleep_for(std::chrono::microseconds(200));
  }
  if (!exited) {
    ::kill(pid, SIGKILL);
    EXPECT_EQ(::waitpid(pid, &status, 0), pid);
  }
  if (WIFSIGNALED(status)) {
    EXPECT_EQ(WTERMSIG(status), SIGKILL);
    return true;
  }
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "the child failed on its own";
  return false;
}

class CrashSafetyTest : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = fs::temp_directory_path() / ("tavra-crash-test-" + std::to_string(::getpid()) + "-" +
                                        ::testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::remove_all(dir_);
    fs::create_directories(dir_);
    store_ = *Store::open(dir_ / "store");
  }
  void TearDown() override { fs::remove_all(dir_); }

  // Rewrites every `step`-th file of a 48-file folder (from `offset`) with fresh content.
  void write_source(const fs::path& src, unsigned seed, int step = 1, int offset = 0) {
    std::mt19937 rng(seed);
    for (int i = offset; i < 48; i += step) {
      const fs::path p = src / ("d" + std::to_string(i % 5)) / ("f" + std::to_string(i) + ".bin");
      fs::create_directories(p.parent_path());
      std::string content(rng() % (256 * 1024), '\0');
      for (auto& c : content) c = static_cast<char>(rng());
      std::ofstream(p, std::ios::binary) << content;
    }
  }

  ContentId stage_in_process(const fs::path& src) {
    OpHandle op;
    auto built = build_manifest(store_, src, ChunkerConfig(4096, 16384, 65536), op);
    EXPECT_TRUE(built.has_value()) << built.error().message;
    return built->id;
  }

  // Every object and manifest hashes to its name and every manifest's chunks exist. Objects
  // in `checked` were verified before and, being immutable, are skipped.
  void verify_store(std::set<fs::path>& checked) {
    for (const auto& e : fs::recursive_directory_iterator(store_.root / "objects")) {
      if (!e.is_regular_file() || checked.count(e.path())) continue;
      const std::string name = e.path().parent_path().filename().string() + e.path().filename().string();
      auto id = id_from_hex(name);
      ASSERT_TRUE(id.has_value()) << "stray file in objects: " << e.path();
      ASSERT_EQ(content_id_of(bytes_of(file_text(e.path()))), *id) << "object does not hash to its name: " << name;
      checked.insert(e.path());
    }
    for (const auto& e : fs::directory_iterator(store_.root / "manifests")) {
      auto id = id_from_hex(e.path().filename().string());
      ASSERT_TRUE(id.has_value()) << "stray file in manifests: " << e.path();
      auto m = store_.load_manifest(*id);
      ASSERT_TRUE(m.has_value()) << m.error().message;
      for (const FileEntry& f : *m)
        for (const ChunkRef& c : f.chunks) ASSERT_TRUE(store_.has_chunk(c.id)) << "missing chunk of " << f.path;
    }
  }

  static Tree checkout_tree(Tree files, const ContentId& id) {
    files[kCheckoutMarkerFile] =
        checkout_marker_json({"local", "game", "platform", "live", id_to_hex(id)}) + "\n";
    return files;
  }

  fs::path dir_;
  Store store_;
};

TEST_F(CrashSafetyTest, KilledWhileStagingLeavesAWholeStore) {
  const fs::path src = dir_ / "src";
  write_source(src, 1);
  const auto start = Clock::now();
  ASSERT_FALSE(run_child({"stage", store_.root.string(), src.string()}, std::chrono::seconds(120)));
  const auto full = std::chrono::duration_cast<std::chrono::microseconds>(Clock::now() - start);

  std::mt19937 rng(20261216);
  std::set<fs::path> checked;
  int killed = 0;
  for (int i = 0; i < kKills; ++i) {
    write_source(src, 100 + i, 3, i % 3);  // a third of the files change: new chunks to write
    const std::chrono::microseconds delay(rng() % static_cast<std::uint64_t>(full.count() + 1));
    killed += run_child({"stage", store_.root.string(), src.string()}, delay);
    verify_store(checked);
    if (HasFatalFailure()) return;
  }
  std::printf("staging killed mid-run %d of %d times (full run %lld us)\n", killed, kKills,
              static_cast<long long>(full.count()));

  // A full stage after the kills gives a build that checks out to the folder's content.
  const ContentId id = stage_in_process(src);
  OpHandle op;
  auto m = checkout_build(store_, id, dir_ / "out", {"local", "game", "platform", "live", id_to_hex(id)}, op);
  ASSERT_TRUE(m.has_value()) << m.error().message;
  EXPECT_EQ(read_tree(dir_ / "out"), checkout_tree(read_tree(src), id));
}

TEST_F(CrashSafetyTest, KilledWhileCheckingOutLeavesTheOldOrTheNewBuild) {
  const fs::path src_a = dir_ / "a";
  const fs::path src_b = dir_ / "b";
  write_source(src_a, 1);
  fs::copy(src_a, src_b, fs::copy_options::recursive);
  write_source(src_b, 2, 2);  // half the files differ
  const ContentId ids[2] = {stage_in_process(src_a), stage_in_process(src_b)};
  const Tree trees[2] = {checkout_tree(read_tree(src_a), ids[0]), checkout_tree(read_tree(src_b), ids[1])};
  const fs::path target = dir_ / "builds" / "live";
  const fs::path swap_folder = *swap_folder_for(target);

  const auto start = Clock::now();
  ASSERT_FALSE(run_child({"checkout", store_.root.string(), id_to_hex(ids[0]), target.string()},
                         std::chrono::seconds(120)));
  const auto full = std::chrono::duration_cast<std::chrono::microseconds>(Clock::now() - start);
  ASSERT_EQ(read_tree(target), trees[0]);

  std::mt19937 rng(16122026);
  int held = 0;  // which build the target holds
  int killed = 0;
  for (int i = 0; i < kKills; ++i) {
    const int next = 1 - held;
    // Replacing a checkout takes longer than the first one, which gave `full`.
    const std::chrono::microseconds delay(rng() % static_cast<std::uint64_t>(full.count() * 3 / 2 + 1));
    killed += run_child({"checkout", store_.root.string(), id_to_hex(ids[next]), target.string()}, delay);
    if (fs::exists(target)) {
      const Tree now = read_tree(target);
      ASSERT_TRUE(now == trees[0] || now == trees[1]) << "target holds a mix after kill " << i;
      held = now == trees[0] ? 0 : 1;
    } else {
      // Killed between deleting the old target and the rename: the swap folder is whole.
      ASSERT_TRUE(fs::exists(swap_folder)) << "target and swap folder both gone after kill " << i;
      ASSERT_EQ(read_tree(swap_folder), trees[next]);
      held = next;  // what the next checkout replaces is gone either way
    }
  }
  std::printf("checkout killed mid-run %d of %d times (full run %lld us)\n", killed, kKills,
              static_cast<long long>(full.count()));

  std::set<fs::path> checked;
  verify_store(checked);
  // The next checkout of the target cleans up whatever the kills left.
  OpHandle op;
  auto m = checkout_build(store_, ids[1], target, {"local", "game", "platform", "live", id_to_hex(ids[1])}, op);
  ASSERT_TRUE(m.has_value()) << m.error().message;
  EXPECT_EQ(read_tree(target), trees[1]);
  EXPECT_FALSE(fs::exists(swap_folder));
}

}  // namespace
}  // namespace tavra
