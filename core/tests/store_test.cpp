#include "tavra/store.hpp"

#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <csignal>
#include <cstdlib>
#include <fstream>
#include <set>
#include <thread>

namespace tavra {
namespace {

namespace fs = std::filesystem;

class StoreTest : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = fs::temp_directory_path() / ("tavra-store-test-" + std::to_string(::getpid()) + "-" +
                                        ::testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::remove_all(dir_);
    fs::create_directories(dir_);
  }
  void TearDown() override {
    std::error_code ec;
    fs::permissions(dir_, fs::perms::owner_all, fs::perm_options::add, ec);
    fs::remove_all(dir_, ec);
  }
  Store open_store() {
    auto s = Store::open(dir_ / "store");
    EXPECT_TRUE(s.has_value());
    return *s;
  }
  fs::path dir_;
};

std::vector<std::uint8_t> data_of(std::string_view s) { return {s.begin(), s.end()}; }

std::string file_text(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), {}};
}

TEST_F(StoreTest, OpenMakesTheThreeFoldersAndIsRepeatable) {
  Store s = open_store();
  for (const char* sub : {"objects", "manifests", "tmp"}) EXPECT_TRUE(fs::is_directory(s.root / sub));
  EXPECT_TRUE(Store::open(s.root).has_value());
}

TEST_F(StoreTest, OpenReportsTheFirstFailureAndStops) {
  // A plain file where the root should be: nothing can be made below it.
  std::ofstream(dir_ / "file") << "x";
  auto s = Store::open(dir_ / "file" / "store");
  ASSERT_FALSE(s.has_value());
  EXPECT_EQ(s.error().kind, ErrorKind::other);  // ENOTDIR
  EXPECT_NE(s.error().message.find("Not a directory"), std::string::npos) << s.error().message;
}

TEST_F(StoreTest, ChunkLifecycle) {
  Store s = open_store();
  const auto data = data_of("hello chunk");
  const ContentId id = content_id_of(data);
  const std::string hex = id_to_hex(id);
  EXPECT_EQ(s.object_path(id), s.root / "objects" / hex.substr(0, 2) / hex.substr(2));

  EXPECT_FALSE(s.has_chunk(id));
  auto missing = s.read_chunk(id);
  ASSERT_FALSE(missing.has_value());
  EXPECT_EQ(missing.error().kind, ErrorKind::other);
  EXPECT_EQ(missing.error().message, "chunk " + hex + ": No such file or directory (os error 2)");

  EXPECT_EQ(s.put_chunk(id, data), true);
  EXPECT_TRUE(s.has_chunk(id));
  EXPECT_EQ(file_text(s.object_path(id)), "hello chunk");
  EXPECT_EQ(*s.read_chunk(id), data);

  // Present already: not written again, not even with other bytes.
  EXPECT_EQ(s.put_chunk(id, data_of("other")), false);
  EXPECT_EQ(file_text(s.object_path(id)), "hello chunk");
  EXPECT_TRUE(fs::is_empty(s.root / "tmp"));
}

TEST_F(StoreTest, CorruptObjectIsReportedAndLeftInPlace) {
  Store s = open_store();
  const auto data = data_of("payload");
  const ContentId id = content_id_of(data);
  ASSERT_TRUE(s.put_chunk(id, data).has_value());
  std::ofstream(s.object_path(id), std::ios::binary | std::ios::trunc) << "payloaD";
  auto r = s.read_chunk(id);
  ASSERT_FALSE(r.has_value());
  EXPECT_EQ(r.error().message, "corrupt chunk object " + s.object_path(id).string());
  EXPECT_EQ(r.error().kind, ErrorKind::corrupt_data);
  EXPECT_TRUE(fs::exists(s.object_path(id)));
}

TEST_F(StoreTest, ManifestLifecycle) {
  Store s = open_store();
  const auto chunk = data_of("abc");
  const Manifest m{{"a/b", {{content_id_of(chunk), 3}}}};
  auto id = s.save_manifest(m);
  ASSERT_TRUE(id.has_value());
  EXPECT_EQ(*id, content_id_of(encode_manifest(m)));
  const fs::path path = s.root / "manifests" / id_to_hex(*id);
  const auto written = fs::last_write_time(path);

  // Saving again writes nothing.
  EXPECT_EQ(*s.save_manifest(m), *id);
  EXPECT_EQ(fs::last_write_time(path), written);
  EXPECT_EQ(*s.load_manifest(*id), m);

  // Corruption is caught before parsing.
  std::ofstream(path, std::ios::binary | std::ios::app) << "x";
  EXPECT_EQ(s.load_manifest(*id).error().message, "corrupt manifest " + path.string());
  EXPECT_EQ(s.load_manifest(*id).error().kind, ErrorKind::corrupt_data);

  ASSERT_TRUE(s.remove_manifest(*id).has_value());
  auto gone = s.load_manifest(*id);
  EXPECT_EQ(gone.error().message, "manifest " + id_to_hex(*id) + ": No such file or directory (os error 2)");
  auto again = s.remove_manifest(*id);
  ASSERT_FALSE(again.has_value());
  EXPECT_EQ(again.error().kind, ErrorKind::not_found);
}

TEST_F(StoreTest, StoredBytesThatDoNotParseGiveTheParserError) {
  Store s = open_store();
  const auto junk = data_of("tam1junk");
  const ContentId id = content_id_of(junk);
  ASSERT_TRUE(s.write_atomic(s.manifest_path(id), junk).has_value());
  EXPECT_EQ(s.load_manifest(id).error().message, "truncated manifest");
}

TEST_F(StoreTest, ManyThreadsPuttingTheSameChunks) {
  Store s = open_store();
  std::vector<std::vector<std::uint8_t>> chunks;
  for (int i = 0; i < 32; ++i) chunks.push_back(std::vector<std::uint8_t>(4096 + i, static_cast<std::uint8_t>(i)));
  std::vector<int> written(chunks.size(), 0);
  std::vector<std::thread> threads;
  std::atomic<int> failures{0};
  std::mutex mu;
  for (int t = 0; t < 16; ++t) {
    threads.emplace_back([&] {
      for (std::size_t i = 0; i < chunks.size(); ++i) {
        auto r = s.put_chunk(content_id_of(chunks[i]), chunks[i]);
        if (!r) {
          ++failures;
          continue;
        }
        if (*r) {
          std::lock_guard lock(mu);
          ++written[i];
        }
      }
    });
  }
  for (auto& t : threads) t.join();
  EXPECT_EQ(failures.load(), 0);
  for (std::size_t i = 0; i < chunks.size(); ++i) {
    EXPECT_GE(written[i], 1);
    EXPECT_EQ(*s.read_chunk(content_id_of(chunks[i])), chunks[i]);
  }
  EXPECT_TRUE(fs::is_empty(s.root / "tmp"));
}

TEST_F(StoreTest, WriteFailingMidwayLeavesNothingBehind) {
  Store s = open_store();
  const std::vector<std::uint8_t> data(1 << 20, 7);
  const ContentId id = content_id_of(data);
  // In a child: a file-size limit makes the writes fail part way through. Both writers take
  // their temporary files with their failures.
  const pid_t pid = ::fork();
  ASSERT_GE(pid, 0);
  if (pid == 0) {
    std::signal(SIGXFSZ, SIG_IGN);
    rlimit lim{65536, 65536};
    ::setrlimit(RLIMIT_FSIZE, &lim);
    auto put = s.put_chunk(id, data);
    if (put.has_value() || !fs::is_empty(s.root / "tmp")) ::_exit(4);
    auto r = s.write_atomic(s.object_path(id), data);
    if (r.has_value()) ::_exit(0);
    ::_exit(r.error().message == "File too large (os error 27)" ? 3 : 5);
  }
  int status = 0;
  ASSERT_EQ(::waitpid(pid, &status, 0), pid);
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 3);
  EXPECT_FALSE(s.has_chunk(id));
  EXPECT_TRUE(fs::is_empty(s.root / "tmp"));
}

TEST_F(StoreTest, FileSizeLimitFailsTheWriteInsteadOfEndingTheProcess) {
  const std::vector<std::uint8_t> data(1 << 20, 9);
  const ContentId id = content_id_of(data);
  // In a child that has the signal's default action, as a freshly started program does.
  const pid_t pid = ::fork();
  ASSERT_GE(pid, 0);
  if (pid == 0) {
    std::signal(SIGXFSZ, SIG_DFL);
    rlimit lim{65536, 65536};
    ::setrlimit(RLIMIT_FSIZE, &lim);
    auto s = Store::open(dir_ / "store");
    if (!s) ::_exit(4);
    auto r = s->put_chunk(id, data);
    ::_exit(r.has_value() ? 0 : r.error().message == "File too large (os error 27)" ? 3 : 5);
  }
  int status = 0;
  ASSERT_EQ(::waitpid(pid, &status, 0), pid);
  ASSERT_TRUE(WIFEXITED(status)) << "ended by signal " << WTERMSIG(status);
  EXPECT_EQ(WEXITSTATUS(status), 3);
}

// An object written piece by piece: its folder is made when missing, a second writer of the
// same content finds it there and counts as done, a dropped one and a failed commit leave
// nothing behind, and the store's tmp folder stays empty throughout.
TEST_F(StoreTest, PendingObjectsAppearWholeOrNotAtAll) {
  Store s = open_store();
  const auto bytes = data_of("piece one, piece two");
  const ContentId id = content_id_of(bytes);
  const auto write_in_two = [&](PendingObject& object) {
    ASSERT_TRUE(object.write(std::span(bytes).first(10)));
    ASSERT_TRUE(object.write(std::span(bytes).subspan(10)));
  };
  ASSERT_FALSE(fs::exists(s.object_path(id).parent_path()));
  {
    auto object = s.begin_chunk();
    ASSERT_TRUE(object) << object.error().message;
    write_in_two(*object);
    ASSERT_TRUE(object->commit(id));
  }
  auto read = s.read_chunk(id);
  ASSERT_TRUE(read) << read.error().message;
  EXPECT_EQ(*read, bytes);
  EXPECT_TRUE(fs::is_empty(s.root / "tmp"));
  {
    auto again = s.begin_chunk();
    ASSERT_TRUE(again);
    write_in_two(*again);
    EXPECT_TRUE(again->commit(id));
    auto dropped = s.begin_chunk();
    ASSERT_TRUE(dropped);
    write_in_two(*dropped);
  }
  EXPECT_EQ(*s.read_chunk(id), bytes);
  EXPECT_TRUE(fs::is_empty(s.root / "tmp"));

  // A plain file where the object's folder must go: the commit fails and leaves no object.
  const auto other = data_of("other");
  const ContentId other_id = content_id_of(other);
  fs::create_directories(s.object_path(other_id).parent_path().parent_path());
  if (!fs::exists(s.object_path(other_id).parent_path())) {
    std::ofstream(s.object_path(other_id).parent_path()) << "in the way";
    {
      auto blocked = s.begin_chunk();
      ASSERT_TRUE(blocked);
      ASSERT_TRUE(blocked->write(other));
      EXPECT_FALSE(blocked->commit(other_id));
    }
    EXPECT_FALSE(s.has_chunk(other_id));
    EXPECT_TRUE(fs::is_empty(s.root / "tmp"));
  }
}

// What killed or failed writers leave in tmp goes with the next taker of the store's lock who
// finds nobody else holding it; while anyone holds the store, a writer may still own them.
TEST_F(StoreTest, LeftoversInTmpGoWithTheNextLockerAlone) {
  Store s = open_store();
  const auto tmp_names = [&] {
    std::set<std::string> names;
    for (const auto& e : fs::directory_iterator(s.root / "tmp")) names.insert(e.path().filename().string());
    return names;
  };
  const auto plant = [&] {
    std::ofstream(s.root / "tmp" / "4242-0") << "a killed writer's";
    std::ofstream(s.root / "tmp" / "4242-1") << "cut short by a full disk";
  };
  const std::set<std::string> planted = {"4242-0", "4242-1"};
  {
    auto running = s.lock_shared();
    ASSERT_TRUE(running.has_value()) << running.error().message;
    plant();
    auto beside = s.lock_shared();
    ASSERT_TRUE(beside.has_value()) << beside.error().message;
    EXPECT_EQ(tmp_names(), planted);
    EXPECT_FALSE(s.lock_exclusive().has_value());
    EXPECT_EQ(tmp_names(), planted);
  }
  {
    auto alone = s.lock_shared();
    ASSERT_TRUE(alone.has_value()) << alone.error().message;
    EXPECT_TRUE(tmp_names().empty());
    EXPECT_TRUE(fs::exists(s.root / kStoreLockFile));
    // Still a shared lock.
    EXPECT_TRUE(s.lock_shared().has_value());
    EXPECT_FALSE(s.lock_exclusive().has_value());
  }
  // A reader that must change nothing leaves them.
  plant();
  EXPECT_TRUE(s.lock_shared_read_only().has_value());
  EXPECT_EQ(tmp_names(), planted);
}

TEST_F(StoreTest, WriteAtomicLosingTheRaceStillSucceeds) {
  Store s = open_store();
  // The destination is a folder: the rename fails, but the destination exists, so the write counts
  // as done by someone else and the temporary file goes.
  fs::create_directories(dir_ / "dest");
  EXPECT_TRUE(s.write_atomic(dir_ / "dest", data_of("x")).has_value());
  EXPECT_TRUE(fs::is_empty(s.root / "tmp"));
  // A destination whose folder is missing: the rename's error, and the temporary file goes.
  auto r = s.write_atomic(dir_ / "missing" / "f", data_of("x"));
  ASSERT_FALSE(r.has_value());
  EXPECT_EQ(r.error().kind, ErrorKind::not_found);
  EXPECT_TRUE(fs::is_empty(s.root / "tmp"));
}

}  // namespace
}  // namespace tavra
