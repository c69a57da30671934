/*
 * Tests how folders are scanned into a content store: walk_files lists and orders the regular
 * files under a source folder, and build_manifest cuts each file with a Chunker, stores the chunks
 * as objects and saves a manifest. Small test chunkers wrap or replace the real one to force fixed
 * cuts, a cancel after N chunks, a failure on a marked file, or a prune attempt from inside a
 * stage. The ScanTest fixture gives each test a source folder and an opened Store in a temp
 * folder. Its helpers snapshot files under the store, so tests can check what a scan wrote, kept
 * or left untouched, including under tbb arenas of different sizes.
 */
#include "tavra/scan.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <tbb/task_arena.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <map>
#include <mutex>
#include <random>
#include <set>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "tavra/inventory.hpp"
#include "tavra/testing/temp_folder.hpp"

namespace tavra {
namespace {

namespace fs = std::filesystem;
using ::testing::ElementsAre;
using ::testing::StartsWith;

// Cuts every `size` bytes; small sizes give many chunks from tiny files.
class FixedChunker final : public Chunker {
 public:
  // For 10 bytes with size 4 this emits "0123", "4567" and "89"; with size 0 the buffer is empty
  // and no chunk is ever emitted.
  explicit FixedChunker(std::size_t size) : size_(size) {}
  IoStatus chunk(ByteReader& reader, const ChunkCallback& on_chunk) const override {
    std::vector<std::uint8_t> buf(size_);
    while (true) {
      std::size_t got = 0;
      // Keeps reading until the buffer is full, since a reader may return fewer bytes than asked
      // for.
      while (got < size_) {
        auto n = reader.read(std::span<std::uint8_t>(buf.data() + got, size_ - got));
        if (!n) return fail_other("chunker error: " + n.error().message);
        if (*n == 0) break;
        got += *n;
      }
      // Nothing was read, so input ended on a chunk boundary. For 8 bytes with size 4, the third
      // pass reads 0 and returns without emitting an empty chunk.
      if (got == 0) return {};
      std::span<const std::uint8_t> data(buf.data(), got);
      if (auto ok = on_chunk(Chunk{data, content_id_of(data)}); !ok) return ok;
      // A short chunk means the reader hit its end, so the loop stops without another read.
      if (got < size_) return {};
    }
  }

 private:
  std::size_t size_;
};

// Passes chunks through and raises the cancel flag after the first `after` of them.
class CancellingChunker final : public Chunker {
 public:
  // fetch_sub returns the old value, so only the call that takes left_ from 1 to 0 raises cancel.
  // With after = 3 that is the third chunk seen across all files. The counter is a mutable atomic
  // because chunk is const and may run on several workers at once.
  CancellingChunker(const Chunker& inner, OpHandle& op, int after) : inner_(inner), op_(op), left_(after) {}
  IoStatus chunk(ByteReader& reader, const ChunkCallback& on_chunk) const override {
    return inner_.chunk(reader, [&](const Chunk& c) {
      // The chunk is forwarded before cancel is raised, so the first `after` chunks reach the
      // scan.
      auto ok = on_chunk(c);
      if (left_.fetch_sub(1) == 1) op_.cancel.store(true);
      return ok;
    });
  }

 private:
  const Chunker& inner_;
  OpHandle& op_;
  mutable std::atomic<int> left_;
};

// Counts the files it is given and fails on one whose content starts with "FAIL".
class FailingChunker final : public Chunker {
 public:
  mutable std::atomic<int> calls{0};
  // Reads at most four bytes, once, and emits them as the file's only chunk. Larger files are
  // never read further. Calls are counted atomically because workers may share this chunker.
  IoStatus chunk(ByteReader& reader, const ChunkCallback& on_chunk) const override {
    ++calls;
    std::uint8_t head[4] = {};
    auto n = reader.read(head);
    if (!n) return fail(n.error());
    if (*n == 4 && std::string_view(reinterpret_cast<char*>(head), 4) == "FAIL") return fail_other("boom");
    std::span<const std::uint8_t> data(head, *n);
    // An empty file yields no chunk and succeeds.
    if (*n == 0) return {};
    return on_chunk(Chunk{data, content_id_of(data)});
  }
};

// Cuts like `inner`, and after each file tries a prune that keeps nothing, as another process
// clearing the cache in the middle of a stage would.
class PruningChunker final : public Chunker {
 public:
  PruningChunker(const Chunker& inner, const Store& store) : inner_(inner), store_(store) {}
  // The inner chunker's status is returned whatever the prune did. The outcome is recorded under a
  // mutex because several workers may finish files at once.
  IoStatus chunk(ByteReader& reader, const ChunkCallback& on_chunk) const override {
    auto ok = inner_.chunk(reader, on_chunk);
    auto pruned = prune(store_, 0, false);
    std::lock_guard lock(mutex_);
    outcomes.push_back(pruned ? "pruned" : pruned.error().message);
    return ok;
  }
  mutable std::vector<std::string> outcomes;

 private:
  const Chunker& inner_;
  const Store& store_;
  mutable std::mutex mutex_;
};

class ScanTest : public ::testing::Test {
 protected:
  // Opens the store under base_/store; a failed open stops the test before store_ is used.
  void SetUp() override {
    src_ = base_ / "src";
    fs::create_directories(src_);
    auto s = Store::open(base_ / "store");
    ASSERT_TRUE(s) << s.error().message;
    store_ = *s;
  }

  // Creates parent folders and writes in binary with an explicit size, so NUL and other raw bytes
  // in names and content are kept as given.
  void write(const std::string& rel, std::string_view content) {
    const fs::path p = src_ / rel;
    fs::create_directories(p.parent_path());
    std::ofstream(p, std::ios::binary).write(content.data(), static_cast<std::streamsize>(content.size()));
  }

  // Every file under the store with its inode and change time, to see what a scan wrote.
  std::map<std::string, std::pair<ino_t, std::int64_t>> store_files() const {
    std::map<std::string, std::pair<ino_t, std::int64_t>> out;
    for (const auto& e : fs::recursive_directory_iterator(store_.root)) {
      if (!e.is_regular_file()) continue;
      struct stat st;
      ::stat(e.path().c_str(), &st);
      // Change time in nanoseconds beside the inode, so equal maps before and after a scan mean no
      // store file was added, removed, replaced or had its inode changed.
      out[e.path().string()] = {st.st_ino, st.st_ctim.tv_sec * 1000000000LL + st.st_ctim.tv_nsec};
    }
    return out;
  }
  // Counts regular files below one store subfolder such as "objects", "manifests" or "tmp".
  std::size_t count_in(const std::string& sub) const {
    std::size_t n = 0;
    for (const auto& e : fs::recursive_directory_iterator(store_.root / sub)) n += e.is_regular_file();
    return n;
  }

  tavra::testing::TempFolder temp_{"tavra-scan"};
  fs::path base_ = temp_.path();
  fs::path src_;
  Store store_;
};

std::vector<std::string> relative(const std::vector<fs::path>& files, const fs::path& dir) {
  std::vector<std::string> out;
  for (const auto& f : files) out.push_back(f.lexically_relative(dir).string());
  return out;
}

// Byte order puts "A/x" before "Z" before "a.txt" before "a/b", since '.' is 0x2e and '/' is 0x2f.
// Links, hidden names and the fifo must not be listed.
TEST_F(ScanTest, WalkSkipsHiddenLinksAndSpecialFilesAndSortsByBytes) {
  write("b/x", "1");
  write("A/x", "2");
  write("a.txt", "3");
  write("a/b", "4");
  write("Z", "5");
  write(".hidden", "no");
  write(".git/config", "no");
  write("sub/.env", "no");
  write("sub/deep/file", "6");
  write("\xC3\xA9t\xC3\xA9", "7");  // bytes above 0x7f sort after every ASCII name
  fs::create_symlink(src_ / "a.txt", src_ / "link-to-file");
  fs::create_directory_symlink(src_ / "sub", src_ / "link-to-dir");
  fs::create_symlink(src_ / "missing", src_ / "dangling");
  ASSERT_EQ(::mkfifo((src_ / "pipe").c_str(), 0644), 0);

  SkippedEntries skipped;
  auto files = walk_files(src_, &skipped);
  ASSERT_TRUE(files) << files.error().message;
  EXPECT_THAT(relative(*files, src_), ElementsAre("A/x", "Z", "a.txt", "a/b", "b/x", "sub/deep/file", "\xC3\xA9t\xC3\xA9"));
  // The three links, and .hidden, .git (once, not entered) and sub/.env; the fifo is neither.
  EXPECT_EQ(skipped.links, 3u);
  EXPECT_EQ(skipped.hidden, 3u);
}

// A missing root is an error of kind not_found that keeps the system's ENOENT.
TEST_F(ScanTest, WalkOfMissingFolderFailsWithSystemError) {
  auto files = walk_files(src_ / "nope");
  ASSERT_FALSE(files);
  EXPECT_EQ(files.error().kind, ErrorKind::not_found);
  EXPECT_EQ(files.error().os_code, ENOENT);
}

// Worked numbers are 10 + 4 + 0 + 10 = 24 bytes and 3 + 1 + 0 + 3 = 7 chunk references. Only 4
// distinct objects are written because the copy's chunks match a/b's. Entries come back in byte
// order, the empty file has no chunks, and a/b's chunks reassemble its content.
TEST_F(ScanTest, BuildsSortedManifestWithDuplicatesAndEmptyFiles) {
  write("a/b", "0123456789");  // three chunks of 4
  write("a.txt", "abcd");
  write("A/x", "");
  write("copy/a/b", "0123456789");
  OpHandle op;
  FixedChunker chunker(4);
  auto summary = build_manifest(store_, src_, chunker, op);
  ASSERT_TRUE(summary) << summary.error().message;

  EXPECT_EQ(summary->files, 4u);
  EXPECT_EQ(summary->bytes, 24u);
  EXPECT_EQ(summary->chunks, 7u);  // the duplicate's chunks count again
  EXPECT_EQ(op.total.load(), 24u);
  EXPECT_EQ(op.done.load(), 24u);
  EXPECT_EQ(count_in("objects"), 4u);  // "0123" "4567" "89" "abcd", each once
  EXPECT_EQ(count_in("manifests"), 1u);

  auto manifest = store_.load_manifest(summary->id);
  ASSERT_TRUE(manifest) << manifest.error().message;
  std::vector<std::string> paths;
  for (const auto& e : *manifest) paths.push_back(e.path);
  EXPECT_THAT(paths, ElementsAre("A/x", "a.txt", "a/b", "copy/a/b"));
  EXPECT_TRUE((*manifest)[0].chunks.empty());
  EXPECT_EQ((*manifest)[2].chunks, (*manifest)[3].chunks);
  std::string rebuilt;
  for (const auto& c : (*manifest)[2].chunks) {
    auto data = store_.read_chunk(c.id);
    ASSERT_TRUE(data);
    EXPECT_EQ(data->size(), c.len);
    rebuilt.append(data->begin(), data->end());
  }
  EXPECT_EQ(rebuilt, "0123456789");
}

// With no files the summary id is the content id of the encoded empty manifest, and that manifest
// is still written to disk.
TEST_F(ScanTest, EmptyFolderSavesTheEmptyManifest) {
  OpHandle op;
  auto summary = build_manifest(store_, src_, FixedChunker(4), op);
  ASSERT_TRUE(summary) << summary.error().message;
  EXPECT_EQ(summary->id, content_id_of(encode_manifest({})));
  EXPECT_EQ(summary->files, 0u);
  EXPECT_TRUE(fs::exists(store_.manifest_path(summary->id)));
}

// A 3 MiB random file plus the 5-byte "small" file are scanned twice. The second scan must give
// the same id and chunk count and leave every store file's inode and change time as it was.
TEST_F(ScanTest, RescanOfUnchangedFolderWritesNothing) {
  std::mt19937_64 rng(7);
  std::string big(3 << 20, '\0');
  for (auto& ch : big) ch = static_cast<char>(rng());
  write("pack/big.bin", big);
  write("small", "hello");
  OpHandle first_op;
  auto first = build_manifest(store_, src_, stage_chunker(), first_op);
  ASSERT_TRUE(first) << first.error().message;
  EXPECT_EQ(first->bytes, big.size() + 5);
  const auto before = store_files();

  OpHandle second_op;
  auto second = build_manifest(store_, src_, stage_chunker(), second_op);
  ASSERT_TRUE(second) << second.error().message;
  EXPECT_EQ(second->id, first->id);
  EXPECT_EQ(second->chunks, first->chunks);
  EXPECT_EQ(store_files(), before);
}

// Eight 64-byte files give a total of 512 bytes from the walk; with 4-byte chunks the cancel comes
// on the third chunk. Chunks already stored stay, no manifest is saved, and done stays below
// total.
TEST_F(ScanTest, CancelStopsTheScanKeepsStoredChunksAndSavesNoManifest) {
  for (int i = 0; i < 8; ++i) write("f" + std::to_string(i), std::string(64, static_cast<char>('a' + i)));
  OpHandle op;
  FixedChunker fixed(4);
  CancellingChunker chunker(fixed, op, 3);
  auto summary = build_manifest(store_, src_, chunker, op);
  ASSERT_FALSE(summary);
  EXPECT_EQ(summary.error().message, "operation cancelled");
  EXPECT_EQ(summary.error().kind, ErrorKind::cancelled);
  EXPECT_GE(count_in("objects"), 1u);
  EXPECT_EQ(count_in("manifests"), 0u);
  EXPECT_EQ(op.total.load(), 8u * 64u);
  EXPECT_LT(op.done.load(), op.total.load());
}

// Each of the four 40-byte files triggers one prune from inside the stage. All four must be
// refused with the in-use message, and every chunk of the saved manifest must survive.
TEST_F(ScanTest, NoPruneWhileTheScanRuns) {
  for (int i = 0; i < 4; ++i) write("f" + std::to_string(i), std::string(40, static_cast<char>('a' + i)));
  OpHandle op;
  FixedChunker fixed(8);
  PruningChunker chunker(fixed, store_);
  auto summary = build_manifest(store_, src_, chunker, op);
  ASSERT_TRUE(summary) << summary.error().message;
  const std::string refused = "store " + store_.root.string() + " is in use by another operation";
  EXPECT_EQ(chunker.outcomes, std::vector<std::string>(4, refused));
  // Every chunk the saved manifest names is still there.
  auto manifest = store_.load_manifest(summary->id);
  ASSERT_TRUE(manifest) << manifest.error().message;
  for (const auto& file : *manifest) {
    for (const auto& c : file.chunks) EXPECT_TRUE(store_.has_chunk(c.id)) << file.path;
  }
  // Once the scan is over, the store can be pruned again.
  EXPECT_TRUE(prune(store_, 0, false));
}

// The bad byte shows as U+FFFD in the message. The file's "payload" chunk is already stored when
// the name is rejected, and no manifest is saved.
TEST_F(ScanTest, NonUtf8NameFailsAfterItsChunksAreStored) {
  write("ok.txt", "fine");
  write("dir/bad\xff.bin", "payload");
  OpHandle op;
  auto summary = build_manifest(store_, src_, FixedChunker(64), op);
  ASSERT_FALSE(summary);
  EXPECT_EQ(summary.error().message, "non-UTF-8 path: " + src_.string() + "/dir/bad\xEF\xBF\xBD.bin");
  const std::string_view payload = "payload";
  EXPECT_TRUE(store_.has_chunk(content_id_of({reinterpret_cast<const std::uint8_t*>(payload.data()), payload.size()})));
  EXPECT_EQ(count_in("manifests"), 0u);
}

// A backslash in a file name is refused by build_manifest, and the message shows the relative
// name.
TEST_F(ScanTest, NameAManifestCannotHoldIsRefused) {
  write("win\\style", "x");
  OpHandle op;
  auto summary = build_manifest(store_, src_, FixedChunker(64), op);
  ASSERT_FALSE(summary);
  EXPECT_EQ(summary.error().message, "unsafe path in manifest: win\\style");
  EXPECT_EQ(count_in("manifests"), 0u);
}

TEST_F(ScanTest, NoFileStartsAfterAFailure) {
  // One worker takes the largest file first; it fails, so no other file may be started.
  write("large", "FAIL" + std::string(100, 'x'));
  write("m", "middle");
  write("s", "s");
  FailingChunker chunker;
  OpHandle op;
  // A one-thread arena makes files run one after another, so exactly one chunker call proves no
  // later file started.
  tbb::task_arena one(1);
  auto summary = one.execute([&] { return build_manifest(store_, src_, chunker, op); });
  ASSERT_FALSE(summary);
  EXPECT_EQ(summary.error().message, "boom");
  EXPECT_EQ(chunker.calls.load(), 1);
  EXPECT_EQ(count_in("manifests"), 0u);
}

// New chunks are written while the chunker hands out their bytes: the objects are whole and
// sound, a chunk written ahead that another file already stored leaves no temporary file, and
// a rescan changes nothing.
TEST_F(ScanTest, ChunksWrittenAheadAreWholeAndLeaveNoTemporaryFiles) {
  // A 20 MiB random file and a copy of it from 3 MiB onward. After the scan, each distinct chunk
  // id must be one whole object of its listed length, and tmp must be empty after both scans.
  std::mt19937_64 rng(5);
  std::string big(20u << 20, '\0');
  for (auto& c : big) c = static_cast<char>(rng());
  write("a.bin", big);
  write("b/c.bin", big.substr(3u << 20));
  // Lists names directly in the store's tmp folder.
  const auto tmp_files = [&] {
    std::vector<std::string> names;
    for (const auto& e : fs::directory_iterator(store_.root / "tmp")) {
      names.push_back(e.path().filename().string());
    }
    return names;
  };
  const ChunkerConfig chunker = stage_chunker();
  OpHandle op;
  auto first = build_manifest(store_, src_, chunker, op);
  ASSERT_TRUE(first) << first.error().message;
  auto manifest = store_.load_manifest(first->id);
  ASSERT_TRUE(manifest);
  std::set<ContentId> distinct;
  for (const auto& f : *manifest) {
    for (const auto& c : f.chunks) {
      distinct.insert(c.id);
      auto bytes = store_.read_chunk(c.id);
      ASSERT_TRUE(bytes) << bytes.error().message;
      EXPECT_EQ(bytes->size(), c.len);
    }
  }
  EXPECT_EQ(count_in("objects"), distinct.size());
  EXPECT_EQ(tmp_files(), std::vector<std::string>{});

  const auto before = store_files();
  OpHandle again;
  ASSERT_TRUE(build_manifest(store_, src_, chunker, again));
  EXPECT_EQ(store_files(), before);
  EXPECT_EQ(tmp_files(), std::vector<std::string>{});

}

// Reads a string, a few KiB at a time.
class StringReader final : public ByteReader {
 public:
  // Hands out at most 4096 bytes per call and returns 0 once pos_ reaches the end.
  explicit StringReader(std::string_view text) : text_(text) {}
  IoResult<std::size_t> read(std::span<std::uint8_t> buf) override {
    const std::size_t n = std::min({buf.size(), text_.size() - pos_, std::size_t{4096}});
    std::memcpy(buf.data(), text_.data() + pos_, n);
    pos_ += n;
    return n;
  }

 private:
  std::string_view text_;
  std::size_t pos_ = 0;
};

// A file large enough to be cut on one worker while others hash and store its chunks: its
// entry lists the same chunks in the same order as one chunker over the whole file, with every
// worker count, and each object is whole. Repeated content makes chunks that several tasks
// store at once.
TEST_F(ScanTest, LargeFileCutWhileOthersStoreItsChunksGivesTheSameEntry) {
  // big is 12 + 12 + 7 + 12 MiB plus "tail", just over 43 MiB. The reference chunk list comes from
  // one stage chunker over the whole string.
  std::mt19937_64 rng(11);
  std::string part(12u << 20, '\0');
  for (auto& c : part) c = static_cast<char>(rng());
  const std::string big = part + part + part.substr(0, 7u << 20) + part + "tail";
  ASSERT_GE(big.size(), std::size_t{40} << 20);
  write("huge.pak", big);
  write("small", "hello");
  const ChunkerConfig chunker = stage_chunker();
  std::vector<ChunkRef> expected;
  StringReader reader(big);
  ASSERT_TRUE(chunker.chunk(reader, [&](const Chunk& c) -> IoStatus {
    expected.push_back(ChunkRef{c.id, static_cast<std::uint32_t>(c.data.size())});
    return {};
  }));
  ASSERT_GT(expected.size(), 8u);

  for (const int threads : {1, 2, 8}) {
    // Wipes and reopens the store so each worker count starts from an empty store.
    fs::remove_all(store_.root);
    store_ = *Store::open(store_.root);
    OpHandle op;
    tbb::task_arena arena(threads);
    auto summary = arena.execute([&] { return build_manifest(store_, src_, chunker, op); });
    ASSERT_TRUE(summary) << summary.error().message;
    EXPECT_EQ(op.done.load(), big.size() + 5) << threads;
    auto manifest = store_.load_manifest(summary->id);
    ASSERT_TRUE(manifest);
    // "huge.pak" sorts before "small", so it is entry 0.
    ASSERT_EQ(manifest->size(), 2u);
    EXPECT_EQ((*manifest)[0].path, "huge.pak");
    EXPECT_EQ((*manifest)[0].chunks, expected) << threads;
    std::set<ContentId> distinct;
    for (const auto& c : (*manifest)[0].chunks) {
      distinct.insert(c.id);
      auto bytes = store_.read_chunk(c.id);
      ASSERT_TRUE(bytes) << bytes.error().message;
      EXPECT_EQ(bytes->size(), c.len);
    }
    // The extra object is the single chunk of "small".
    EXPECT_EQ(count_in("objects"), distinct.size() + 1) << threads;
    EXPECT_EQ(count_in("tmp"), 0u) << threads;
  }
}

// A cancel in the middle of a large file ends its scan with the cancel and saves nothing.
TEST_F(ScanTest, CancelInALargeFileStopsItsChunks) {
  // Forty 1 MiB chunks of identical bytes with a cancel after the third. The scan must end
  // cancelled with no manifest and done below total.
  write("huge.pak", std::string(40u << 20, 'z'));
  OpHandle op;
  FixedChunker fixed(1u << 20);
  CancellingChunker chunker(fixed, op, 3);
  auto summary = build_manifest(store_, src_, chunker, op);
  ASSERT_FALSE(summary);
  EXPECT_EQ(summary.error().message, "operation cancelled");
  EXPECT_EQ(count_in("manifests"), 0u);
  EXPECT_LT(op.done.load(), op.total.load());
}

// Valid UTF-8 comes back unchanged, while invalid sequences give nullopt.
TEST(PathComponent, AcceptsUtf8AndRefusesInvalidBytes) {
  EXPECT_EQ(path_component_to_str("caf\xC3\xA9"), "caf\xC3\xA9");
  EXPECT_EQ(path_component_to_str("\xED\xA0\x80"), std::nullopt);  // a lone surrogate
  EXPECT_EQ(path_component_to_str("a\xC0\xAF"), std::nullopt);     // overlong "/"
}

}  // namespace
}  // namespace tavra
