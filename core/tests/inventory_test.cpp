/*
 * Checks the store inventory: listing chunk objects and manifests, totalling their sizes, and
 * pruning old manifests with the chunks only they reference. Each test gets a fresh store in its
 * own temporary folder. Chunks and manifests are written through the store, and manifest file
 * times are set by hand so that age order is fixed. files() takes a snapshot of the whole tree,
 * which proves that dry runs and refused prunes leave the disk untouched.
 */
#include "tavra/inventory.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <fstream>
#include <set>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "tavra/testing/temp_folder.hpp"

namespace tavra {
namespace {

namespace fs = std::filesystem;

// Views the string's characters as bytes without copying, so the span is only valid while the
// string's storage lives.
std::span<const std::uint8_t> bytes(std::string_view s) {
  return {reinterpret_cast<const std::uint8_t*>(s.data()), s.size()};
}

// Creates any missing parent folders first, then truncates or creates the file; the default
// content keeps the file non-empty.
void touch(const fs::path& p, std::string_view content = "junk") {
  fs::create_directories(p.parent_path());
  std::ofstream(p, std::ios::binary).write(content.data(), static_cast<std::streamsize>(content.size()));
}

// Sets both access and modification time; prune ranks manifests by this time, so tests pin it
// rather than rely on write order.
void set_mtime(const fs::path& p, std::int64_t seconds) {
  const struct timespec times[2] = {{seconds, 0}, {seconds, 0}};
  ASSERT_EQ(::utimensat(AT_FDCWD, p.c_str(), times, 0), 0);
}

class InventoryTest : public ::testing::Test {
 protected:
  void SetUp() override {
    auto s = Store::open(base_ / "store");
    ASSERT_TRUE(s) << s.error().message;
    store_ = *s;
  }

  // Stores the data under its own content id and returns that id, so manifests can refer to it.
  ContentId chunk(std::string_view data) {
    const ContentId id = content_id_of(bytes(data));
    EXPECT_TRUE(store_.put_chunk(id, bytes(data)));
    return id;
  }
  // Builds a one-file manifest whose chunk list holds each id in order, so repeated ids stay
  // repeated. It then backdates the saved manifest file to mtime.
  ContentId manifest(const std::vector<ContentId>& ids, std::int64_t mtime, const std::string& name = "f") {
    Manifest m{FileEntry{name, {}}};
    for (const auto& id : ids) m[0].chunks.push_back(ChunkRef{id, 1});
    auto id = store_.save_manifest(m);
    EXPECT_TRUE(id);
    set_mtime(store_.manifest_path(*id), mtime);
    return *id;
  }
  // Relative paths of everything under the root, with folders marked by a trailing slash so an
  // emptied folder still shows in the snapshot.
  std::set<std::string> files() const {
    std::set<std::string> out;
    for (const auto& e : fs::recursive_directory_iterator(store_.root)) {
      // The lock file comes into being with the first lock taken; it is not content.
      if (e.path() == store_.root / kStoreLockFile) continue;
      out.insert(e.path().lexically_relative(store_.root).string() + (e.is_directory() ? "/" : ""));
    }
    return out;
  }

  tavra::testing::TempFolder temp_{"tavra-inventory"};
  // Initialised from temp_, so it must stay declared after temp_; members are built in declaration
  // order.
  fs::path base_ = temp_.path();
  Store store_;
};

// With nothing stored, both the totals and a dry or real prune report all zeros rather than
// failing.
TEST_F(InventoryTest, EmptyStoreGivesZeros) {
  auto s = stats(store_);
  ASSERT_TRUE(s) << s.error().message;
  EXPECT_EQ(*s, CacheStats{});
  for (bool dry : {true, false}) {
    auto r = prune(store_, 3, dry);
    ASSERT_TRUE(r) << r.error().message;
    EXPECT_EQ(*r, PruneReport{});
  }
}

// Only canonical objects count. Ignored are a short name, a file loose in objects, a non-hex
// folder, an uppercase spelling, a manifest with a non-id name, a symlinked folder and a tmp file.
// The totals are 2 chunks, 4 + 8 = 12 bytes, 1 manifest and its file size.
TEST_F(InventoryTest, ListingsAndTotalsIgnoreWhatIsNotAnObject) {
  const ContentId a = chunk("aaaa");
  const ContentId b = chunk("bbbbbbbb");
  const ContentId m = manifest({a}, 1000);
  const std::string ahex = id_to_hex(a);
  touch(store_.root / "objects" / ahex.substr(0, 2) / "short");
  touch(store_.root / "objects" / "loose-file");
  touch(store_.root / "objects" / "zz" / std::string(30, 'g'));
  touch(store_.root / "objects" / "AB" / std::string(30, 'C'));  // not the canonical spelling
  touch(store_.root / "manifests" / "not-an-id");
  fs::create_directory_symlink(store_.root / "objects" / ahex.substr(0, 2), store_.root / "objects" / "ee");
  touch(store_.root / "tmp" / "1234-7");

  auto objects = list_objects(store_);
  ASSERT_TRUE(objects) << objects.error().message;
  // Listing order is not part of the contract, so both sides are sorted before comparing.
  std::vector<std::pair<std::string, std::uint64_t>> got;
  for (const auto& o : *objects) got.emplace_back(id_to_hex(o.id), o.size);
  std::sort(got.begin(), got.end());
  std::vector<std::pair<std::string, std::uint64_t>> want{{id_to_hex(a), 4}, {id_to_hex(b), 8}};
  std::sort(want.begin(), want.end());
  EXPECT_EQ(got, want);

  auto manifests = list_manifests(store_);
  ASSERT_TRUE(manifests);
  ASSERT_EQ(manifests->size(), 1u);
  EXPECT_EQ((*manifests)[0].id, m);

  auto s = stats(store_);
  ASSERT_TRUE(s) << s.error().message;
  EXPECT_EQ(*s, (CacheStats{2, 12, 1, fs::file_size(store_.manifest_path(m))}));
}

// Without an objects folder the store counts as missing rather than empty, and prune fails as
// well.
TEST_F(InventoryTest, MissingObjectsFolderIsAnError) {
  fs::remove_all(store_.root / "objects");
  auto s = stats(store_);
  ASSERT_FALSE(s);
  EXPECT_EQ(s.error().kind, ErrorKind::not_found);
  EXPECT_FALSE(prune(store_, 0, false));
}

// Three builds of different ages sharing chunks; `keep` decides what survives.
TEST_F(InventoryTest, PruneKeepsNewestManifestsAndTheirChunks) {
  // keep is how many newest manifests survive. The report fields are manifests removed, chunks
  // removed, bytes freed and bytes kept.
  struct Case {
    std::uint64_t keep;
    PruneReport report;
    std::set<std::string> chunks_left;
    std::size_t manifests_left;
  };
  // Sizes: shared 1, old 2, mid 3, new 4, orphan 5.
  const std::vector<Case> cases{
      {0, {3, 5, 15, 0}, {}, 0},
      {1, {2, 3, 10, 5}, {"s", "nnnn"}, 1},
      {2, {1, 2, 7, 8}, {"s", "nnnn", "mmm"}, 2},
      {9, {0, 1, 5, 10}, {"s", "nnnn", "mmm", "oo"}, 3},
  };
  // Trace for keep 1: only "new" (time 3000) stays, and it keeps s(1) + nnnn(4) = 5 bytes, counted
  // once despite the repeat. oo, mmm and ooooo go, freeing 2 + 3 + 5 = 10. With keep 9, the orphan
  // alone goes.
  for (const auto& c : cases) {
    SCOPED_TRACE("keep " + std::to_string(c.keep));
    // Each case starts from an empty store, because the real prune of the previous case changed
    // it.
    fs::remove_all(store_.root);
    store_ = *Store::open(store_.root);
    const ContentId shared = chunk("s"), old_c = chunk("oo"), mid_c = chunk("mmm"), new_c = chunk("nnnn");
    // Orphan chunk that no manifest references, so every prune removes it.
    chunk("ooooo");
    manifest({shared, old_c}, 1000, "old");
    manifest({shared, mid_c}, 2000, "mid");
    manifest({shared, new_c, new_c}, 3000, "new");
    touch(store_.root / "tmp" / "99-1");
    // The 5000 bytes here never show in bytes_freed, which counts chunk objects only.
    touch(store_.root / "tmp" / "99-2", std::string(5000, 'x'));

    const auto before = files();
    auto dry = prune(store_, c.keep, true);
    ASSERT_TRUE(dry) << dry.error().message;
    EXPECT_EQ(*dry, c.report);
    EXPECT_EQ(files(), before);

    auto real = prune(store_, c.keep, false);
    ASSERT_TRUE(real) << real.error().message;
    // The real run must report exactly what the dry run predicted.
    EXPECT_EQ(*real, *dry);

    std::set<std::string> left;
    for (const std::string s : {"s", "oo", "mmm", "nnnn", "ooooo"}) {
      if (store_.has_chunk(content_id_of(bytes(s)))) left.insert(s);
    }
    EXPECT_EQ(left, c.chunks_left);
    auto manifests = list_manifests(store_);
    ASSERT_TRUE(manifests);
    EXPECT_EQ(manifests->size(), c.manifests_left);
    // The leftovers of dead writes go; tmp and every two-character folder stay, emptied or not.
    EXPECT_TRUE(fs::is_directory(store_.root / "tmp"));
    EXPECT_FALSE(fs::exists(store_.root / "tmp" / "99-1"));
    EXPECT_FALSE(fs::exists(store_.root / "tmp" / "99-2"));
    // Every folder in the pre-prune snapshot must still exist, even if the prune emptied it.
    for (const auto& p : before) {
      if (p.ends_with("/")) {
        EXPECT_TRUE(fs::is_directory(store_.root / p)) << p;
      }
    }
  }
}

// Both manifests share one time, so listing order breaks the tie: with keep 1 the first listed
// survives along with its chunk.
TEST_F(InventoryTest, EqualTimesKeepTheOneListedFirst) {
  const ContentId a = chunk("a"), b = chunk("b");
  manifest({a}, 500, "x");
  manifest({b}, 500, "y");
  auto listed = list_manifests(store_);
  ASSERT_TRUE(listed);
  ASSERT_EQ(listed->size(), 2u);
  const ContentId first = (*listed)[0].id;

  auto r = prune(store_, 1, false);
  ASSERT_TRUE(r) << r.error().message;
  EXPECT_EQ(r->manifests_removed, 1u);
  EXPECT_TRUE(fs::exists(store_.manifest_path(first)));
  auto kept = store_.load_manifest(first);
  ASSERT_TRUE(kept);
  EXPECT_TRUE(store_.has_chunk(kept->at(0).chunks.at(0).id));
}

// One appended byte means the kept manifest no longer loads. It stays on disk but protects
// nothing, giving 0 manifests removed and 1 chunk of 1 byte freed with 0 bytes kept.
TEST_F(InventoryTest, AlteredKeptManifestStaysButLosesItsChunks) {
  const ContentId a = chunk("a");
  const ContentId m = manifest({a}, 100);
  std::ofstream(store_.manifest_path(m), std::ios::binary | std::ios::app) << "x";

  auto r = prune(store_, 1, false);
  ASSERT_TRUE(r) << r.error().message;
  EXPECT_EQ(*r, (PruneReport{0, 1, 1, 0}));
  EXPECT_TRUE(fs::exists(store_.manifest_path(m)));
  EXPECT_FALSE(store_.has_chunk(a));
}

// Objects live at prefix-folder/rest-of-hex. The folder placed there makes deletion fail with
// EISDIR, and the manifests must already be gone when that happens.
TEST_F(InventoryTest, FailedObjectDeletionComesAfterEveryManifestIsGone) {
  manifest({chunk("a")}, 100, "one");
  manifest({chunk("b")}, 200, "two");
  // An object name that unlink cannot remove: a folder holding a file.
  const std::string hex = id_to_hex(content_id_of(bytes("zzz")));
  touch(store_.root / "objects" / hex.substr(0, 2) / hex.substr(2) / "inner");

  auto r = prune(store_, 0, false);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().os_code, EISDIR);
  auto manifests = list_manifests(store_);
  ASSERT_TRUE(manifests);
  EXPECT_TRUE(manifests->empty());
}

// A real prune needs the store to itself. A shared holder makes it fail with a fixed message and
// no change on disk, and so does any exclusive holder, even through the same Store. A dry run only
// needs to read.
TEST_F(InventoryTest, PruneRunsOnlyWithTheStoreToItself) {
  const ContentId m = manifest({chunk("a")}, 100);
  {
    // What a scan, transfer or checkout in another process holds while it runs (taken first:
    // the first holder alone clears tmp).
    auto other = store_.lock_shared();
    ASSERT_TRUE(other) << other.error().message;
    touch(store_.root / "tmp" / "7-1");
    const auto before = files();
    auto r = prune(store_, 0, false);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().message, "store " + store_.root.string() + " is in use by another operation");
    EXPECT_EQ(files(), before);
    // A dry run only reads, and runs beside it.
    auto dry = prune(store_, 0, true);
    ASSERT_TRUE(dry) << dry.error().message;
    EXPECT_EQ(dry->manifests_removed, 1u);
    // Nor can anyone else have the store alone meanwhile.
    EXPECT_FALSE(store_.lock_exclusive());
  }
  {
    auto pruning = store_.lock_exclusive();
    ASSERT_TRUE(pruning) << pruning.error().message;
    EXPECT_FALSE(prune(store_, 0, false));
  }
  // Once both locks are released, the same prune deletes the manifest and the tmp leftover.
  auto r = prune(store_, 0, false);
  ASSERT_TRUE(r) << r.error().message;
  EXPECT_FALSE(fs::exists(store_.manifest_path(m)));
  EXPECT_FALSE(fs::exists(store_.root / "tmp" / "7-1"));
  // The lock file stays for the next holder.
  EXPECT_TRUE(fs::exists(store_.root / kStoreLockFile));
}

// Keys follow the struct's field order, and the largest 64-bit value is written exactly.
TEST(InventoryJson, CompactKeysInFieldOrder) {
  EXPECT_EQ(json::write_compact(CacheStats{1, 2, 3, 18446744073709551615ull}),
            R"({"chunks":1,"chunk_bytes":2,"manifests":3,"manifest_bytes":18446744073709551615})");
  EXPECT_EQ(json::write_compact(PruneReport{4, 5, 6, 7}),
            R"({"manifests_removed":4,"chunks_removed":5,"bytes_freed":6,"bytes_kept":7})");
}

}  // namespace
}  // namespace tavra
