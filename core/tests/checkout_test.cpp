/*
 * Tests checkout_build, the marker file and swap-folder naming it relies on, and
 * materialize_files. Each test makes a fresh folder holding a Store, stores builds as manifests of
 * chunks, checks them into a target folder and compares the resulting tree, marker text, error
 * messages and progress counters. Most failure cases also check that the old checkout is left byte
 * for byte and that no swap folder remains. The concurrency tests need a fixed order: start the
 * held checkout on a thread, open its pipe for writing, act while it waits, then feed the pipe and
 * join.
 */
#include "tavra/checkout.hpp"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fstream>
#include <map>
#include <thread>

#include "materialize.hpp"
#include "tavra/base/file_write.hpp"
#include "tavra/checkout_marker.hpp"
#include "test_files.hpp"

namespace tavra {
namespace {

namespace fs = std::filesystem;

using testing::file_text;
using testing::read_tree;
using testing::Tree;
using testing::write_text;

// Content of `n` bytes that differs with `seed`.
std::string pattern(std::size_t n, unsigned seed) {
  // The string starts as n zero bytes and every byte is overwritten, so n of 0 gives an empty
  // string.
  std::string s(n, '\0');
  // The seed is folded into the starting state so that different seeds give different byte
  // streams; all arithmetic wraps in 32 bits.
  std::uint32_t x = seed * 2654435761u + 1;
  for (auto& c : s) {
    x = x * 1103515245u + 12345u;
    // Each byte is the top 8 bits of the state after one linear congruential step.
    c = static_cast<char>(x >> 24);
  }
  return s;
}

// Server, game and platform are fixed and build_id is the hex of `id`, so tests make a marker of
// another owner by changing one field.
CheckoutMarker marker_for(const ContentId& id, std::string name = "live") {
  return {"https://builds.example", "game", "win64", std::move(name), id_to_hex(id)};
}

class CheckoutTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The pid and test name keep parallel runs and separate tests from sharing a folder; the
    // removal below clears what a crashed run left.
    dir_ = fs::temp_directory_path() / ("tavra-checkout-test-" + std::to_string(::getpid()) + "-" +
                                        ::testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::remove_all(dir_);
    fs::create_directories(dir_);
    // The store lives inside dir_, so TearDown removes it with everything else.
    store_ = *Store::open(dir_ / "store");
    // The target is not created here; the checkout must create it, and some failure tests check
    // that it still does not exist.
    target_ = dir_ / "builds" / "live";
  }
  void TearDown() override { fs::remove_all(dir_); }

  // Stores `files` as a build, each file cut into chunks of at most `chunk` bytes.
  ContentId put_build(const Tree& files, std::size_t chunk = 1000) {
    Manifest m;
    for (const auto& [path, content] : files) {
      FileEntry e{path, {}};
      // For example, 5555 bytes with chunk 1000 give six pieces, the last of 555 bytes; empty
      // content gives a file entry with no chunks.
      for (std::size_t at = 0; at < content.size(); at += chunk) {
        const std::string_view piece = std::string_view(content).substr(at, chunk);
        e.chunks.push_back(put_piece(piece));
      }
      m.push_back(std::move(e));
    }
    return save(m);
  }
  ChunkRef put_piece(std::string_view piece) {
    // A view over the same bytes, reinterpreted as unsigned, with nothing copied.
    const std::span<const std::uint8_t> bytes(reinterpret_cast<const std::uint8_t*>(piece.data()), piece.size());
    const ContentId id = content_id_of(bytes);
    // EXPECT rather than ASSERT because this helper returns a value; a failed put is recorded and
    // the test goes on.
    EXPECT_TRUE(store_.put_chunk(id, bytes).has_value());
    // The chunk length is narrowed to 32 bits, which the pieces in these tests fit.
    return {id, static_cast<std::uint32_t>(piece.size())};
  }
  ContentId save(const Manifest& m) {
    auto id = store_.save_manifest(m);
    EXPECT_TRUE(id.has_value());
    return *id;
  }

  // A build of one file whose chunk object is a pipe: its checkout stops while writing its
  // swap folder until `held_text` is written into the pipe.
  static constexpr std::string_view held_text = "held up in staging";
  ContentId held_build(ChunkRef& ref) {
    // The real chunk is stored first so that the manifest gets the right id and a length that
    // matches held_text.
    ref = put_piece(held_text);
    const ContentId id = save({{"f", {ref}}});
    // The object file is swapped for a FIFO at the same path; a checkout reading it blocks until a
    // writer sends the bytes and closes.
    fs::remove(store_.object_path(ref.id));
    EXPECT_EQ(::mkfifo(store_.object_path(ref.id).c_str(), 0600), 0);
    return id;
  }

  IoResult<Manifest> checkout(const ContentId& id, const CheckoutMarker& marker) {
    return checkout_build(store_, id, target_, marker, op_);
  }
  IoResult<Manifest> checkout(const ContentId& id) { return checkout(id, marker_for(id)); }

  // What a checkout of `files` under `marker` holds.
  static Tree expected(Tree files, const CheckoutMarker& marker) {
    // The marker is stored as the marker JSON followed by one newline.
    files[kCheckoutMarkerFile] = checkout_marker_json(marker) + "\n";
    return files;
  }

  // Dereferenced without a check; target_ always has a last component except in
  // TargetWithoutLastComponentIsInvalid, which never calls this.
  fs::path swap_folder() const { return *swap_folder_for(target_); }

  fs::path dir_;
  Store store_;
  fs::path target_;
  // Shared by the checkouts of one test, holding the total and done counters and the cancel flag.
  OpHandle op_;
};

TEST(CheckoutMarkerFormat, ExactBytesWithEscapes) {
  const CheckoutMarker m{"https://h/\"q\"", "g\\1", "win\n64\t\x01", "Gr\xC3\xBC\xC3\x9F" "e", "0123"};
  const fs::path dir = fs::temp_directory_path() / ("tavra-marker-test-" + std::to_string(::getpid()));
  fs::remove_all(dir);
  // Neither dir/a nor dir/a/b exists beforehand.
  ASSERT_TRUE(write_checkout_marker(dir / "a" / "b", m).has_value());  // creates the folders
  EXPECT_EQ(file_text(dir / "a" / "b" / ".tavra-checkout.json"),
            "{\n"
            "  \"server\": \"https://h/\\\"q\\\"\",\n"
            "  \"game\": \"g\\\\1\",\n"
            "  \"platform\": \"win\\n64\\t\\u0001\",\n"
            "  \"name\": \"Gr\xC3\xBC\xC3\x9F" "e\",\n"
            "  \"build_id\": \"0123\"\n"
            "}\n");
  // Reading the written text back must give the same five fields.
  auto back = read_checkout_marker_json(file_text(dir / "a" / "b" / ".tavra-checkout.json"));
  ASSERT_TRUE(back.has_value()) << back.error().message;
  EXPECT_EQ(*back, m);
  fs::remove_all(dir);
}

TEST(CheckoutMarkerFormat, ReadAcceptsAnyOrderExtraKeysAndTheArrayForm) {
  const CheckoutMarker m{"s", "g", "p", "n", "b"};
  // The array form is positional: server, game, platform, name, build_id.
  for (const char* text : {
           R"({"build_id":"b","name":"n","platform":"p","game":"g","server":"s"})",
           R"({"server":"s","extra":{"x":[1,2]},"game":"g","platform":"p","name":"n","build_id":"b"})",
           R"( ["s","g","p","n","b"] )",
       }) {
    auto r = read_checkout_marker_json(text);
    ASSERT_TRUE(r.has_value()) << text << ": " << r.error().message;
    EXPECT_EQ(*r, m) << text;
  }
}

TEST(CheckoutMarkerFormat, ReadRefusesBrokenMarkers) {
  // Beyond the commented cases: arrays of four and six, trailing text after the object, an empty
  // text and a bare string.
  for (const char* text : {
           R"({"server":"s","game":"g","platform":"p","name":"n"})",                          // missing
           R"({"server":"s","game":"g","platform":"p","name":"n","build_id":"b","game":"g"})",  // repeated
           R"({"server":"s","game":"g","platform":"p","name":"n","build_id":7})",             // not a string
           R"(["s","g","p","n"])",
           R"(["s","g","p","n","b","x"])",
           R"({"server":"s","game":"g","platform":"p","name":"n","build_id":"b"} x)",
           "",
           "\"s\"",
       }) {
    auto r = read_checkout_marker_json(text);
    ASSERT_FALSE(r.has_value()) << text;
    // Every refusal is kind other with a non-empty message.
    EXPECT_EQ(r.error().kind, ErrorKind::other);
    EXPECT_FALSE(r.error().message.empty());
  }
}

TEST(SwapFolder, SiblingNamedAfterTheLastComponent) {
  // The swap folder sits beside the target, named after its last component with ".tavra-staging"
  // added; a trailing slash or "." is dropped first.
  EXPECT_EQ(swap_folder_for("/b/game/win64/live"), fs::path("/b/game/win64/live.tavra-staging"));
  EXPECT_EQ(swap_folder_for("/b/live/"), fs::path("/b/live.tavra-staging"));
  EXPECT_EQ(swap_folder_for("/b/live/."), fs::path("/b/live.tavra-staging"));
  EXPECT_EQ(swap_folder_for("live"), fs::path("live.tavra-staging"));
  // Paths with no final name, including those that end in "..", give no swap folder.
  for (const char* none : {"", "/", ".", "a/..", "/a/../"}) EXPECT_FALSE(swap_folder_for(none)) << none;
}

TEST_F(CheckoutTest, FirstCheckoutWritesFilesMarkerAndProgress) {
  const Tree files = {
      {"readme.txt", "hello"},
      {"empty.bin", ""},
      {"data/deep/x/level.pak", pattern(5555, 1)},
  };
  const ContentId id = put_build(files);
  auto m = checkout(id);
  ASSERT_TRUE(m.has_value()) << m.error().message;
  EXPECT_EQ(m->size(), 3u);
  EXPECT_EQ(read_tree(target_), expected(files, marker_for(id)));
  // 5 + 0 + 5555 = 5560 bytes, both as the total and as done when the checkout ends.
  EXPECT_EQ(op_.total.load(), 5560u);
  EXPECT_EQ(op_.done.load(), 5560u);
  // A successful checkout leaves no swap folder behind.
  EXPECT_FALSE(fs::exists(swap_folder()));
}

TEST_F(CheckoutTest, BuildWithoutFilesGivesOnlyTheMarker) {
  // An empty manifest still gives a target holding the marker.
  const ContentId id = save({});
  ASSERT_TRUE(checkout(id).has_value());
  EXPECT_EQ(read_tree(target_), expected({}, marker_for(id)));
}

TEST_F(CheckoutTest, LargeFilesAreWrittenExactlyAcrossBufferSizes) {
  // Chunks below, at and above the 1 MiB write buffer, mixed, and many files at once.
  const std::string big = pattern(4 * 1048576 + 17, 2);
  Manifest m{{"big.bin", {}}};
  std::size_t at = 0;
  // These add up to 3148586 bytes, so the final piece below holds the remaining 1045735 of the
  // 4194321.
  for (std::size_t len : {10u, 1048576u, 700000u, 1u, 1300000u, 99999u}) {
    m[0].chunks.push_back(put_piece(std::string_view(big).substr(at, len)));
    at += len;
  }
  m[0].chunks.push_back(put_piece(std::string_view(big).substr(at)));
  Tree files = {{"big.bin", big}};
  for (int i = 0; i < 150; ++i) {
    // For example, i = 10 gives "d3/s1/f10"; files spread over 21 nested folder pairs.
    const std::string path = "d" + std::to_string(i % 7) + "/s" + std::to_string(i % 3) + "/f" + std::to_string(i);
    // File i has i * 37 bytes, so f0 is empty and gets no chunk below.
    files[path] = pattern(static_cast<std::size_t>(i) * 37, static_cast<unsigned>(i));
    FileEntry e{path, {}};
    if (!files[path].empty()) e.chunks.push_back(put_piece(files[path]));
    m.push_back(e);
  }
  const ContentId id = save(m);
  ASSERT_TRUE(checkout(id).has_value());
  EXPECT_EQ(read_tree(target_), expected(files, marker_for(id)));
}

TEST_F(CheckoutTest, HugeFileFromRepeatedChunks) {
  // 12 MiB from five distinct 1 MiB chunks in a shuffled order, plus a short tail; the store
  // holds each chunk once.
  std::vector<std::string> blocks;
  for (unsigned i = 0; i < 5; ++i) blocks.push_back(pattern(1048576, 10 + i));
  std::string content;
  FileEntry huge{"Paks/huge.pak", {}};
  for (unsigned i = 0; i < 12; ++i) {
    // The index (i * 7 + i / 5) % 5 picks, for example, block 0 for i = 0, block 2 for i = 1 and
    // block 1 for i = 5, so blocks repeat out of order.
    const std::string& b = blocks[(i * 7 + i / 5) % 5];
    content += b;
    huge.chunks.push_back(put_piece(b));
  }
  content += "tail";
  huge.chunks.push_back(put_piece("tail"));
  const ContentId id = save({huge, {"small.txt", {put_piece("small")}}});
  ASSERT_TRUE(checkout(id).has_value());
  EXPECT_EQ(read_tree(target_), expected({{"Paks/huge.pak", content}, {"small.txt", "small"}}, marker_for(id)));
  // 12 MiB plus 4 bytes of tail, plus 5 for small.txt.
  EXPECT_EQ(op_.done.load(), content.size() + 5);
  EXPECT_EQ(op_.total.load(), content.size() + 5);
}

TEST_F(CheckoutTest, SameOwnerReplacesTheWholeCheckout) {
  const ContentId a = put_build({{"keep.txt", "a"}, {"only-in-a.txt", "a"}, {"sub/x", "a"}});
  ASSERT_TRUE(checkout(a).has_value());
  // A file the user added must be gone after the next checkout: the folder is replaced as a whole,
  // not merged.
  write_text(target_ / "user-added.txt", "mine");
  const Tree b_files = {{"keep.txt", "b"}, {"new/y", pattern(3000, 3)}};
  const ContentId b = put_build(b_files);
  ASSERT_TRUE(checkout(b).has_value());
  EXPECT_EQ(read_tree(target_), expected(b_files, marker_for(b)));
  EXPECT_FALSE(fs::exists(swap_folder()));
}

TEST_F(CheckoutTest, AnotherOwnerIsRefusedByteForByte) {
  const ContentId a = put_build({{"f", "a"}});
  const CheckoutMarker owner = marker_for(a);
  ASSERT_TRUE(checkout(a, owner).has_value());
  const Tree before = read_tree(target_);
  const ContentId b = put_build({{"f", "b"}});
  // Each of the four differs from the owner in one field only, by a name, a host's case, a
  // trailing slash or a platform's case, so owners are compared as exact texts.
  std::vector<CheckoutMarker> others(4, marker_for(b));
  others[0].name = "beta";
  others[1].server = "https://Builds.example";
  others[2].server = "https://builds.example/";
  others[3].platform = "Win64";
  for (const CheckoutMarker& other : others) {
    auto r = checkout(b, other);
    ASSERT_FALSE(r.has_value());
    EXPECT_EQ(r.error().message, "target " + target_.string() + " is managed by another checkout");
    EXPECT_EQ(r.error().kind, ErrorKind::other);
    EXPECT_EQ(read_tree(target_), before);
  }
}

TEST_F(CheckoutTest, FolderWithoutMarkerMustBeEmpty) {
  const ContentId id = put_build({{"f", "x"}});
  // A hidden file, an empty subfolder, and a file named like one of the build's own all count as
  // not empty.
  const std::function<void(const fs::path&)> fillings[] = {
      [](const fs::path& d) { write_text(d / ".hidden", "h"); },
      [](const fs::path& d) { fs::create_directories(d / "sub"); },
      [](const fs::path& d) { write_text(d / "f", "user's"); },
  };
  for (const auto& fill : fillings) {
    fs::remove_all(target_);
    fs::create_directories(target_);
    fill(target_);
    const Tree before = read_tree(target_);
    auto r = checkout(id);
    ASSERT_FALSE(r.has_value());
    EXPECT_EQ(r.error().message,
              "output dir " + target_.string() + " is not empty; choose an empty folder for the first fetch");
    EXPECT_EQ(read_tree(target_), before);
  }
  // An existing folder that is empty is accepted for a first checkout.
  fs::remove_all(target_);
  fs::create_directories(target_);
  ASSERT_TRUE(checkout(id).has_value());
  EXPECT_EQ(read_tree(target_), expected({{"f", "x"}}, marker_for(id)));
}

TEST_F(CheckoutTest, RefusalsBeforeWritingChangeNothing) {
  const ContentId id = put_build({{"f", "x"}});
  ASSERT_TRUE(checkout(id).has_value());
  const Tree before = read_tree(target_);
  // The id of empty content, under which no manifest is stored in this test.
  const ContentId missing = content_id_of({});

  struct Case {
    const char* what;
    ContentId id;
    CheckoutMarker marker;
    std::string message_start;
  };
  CheckoutMarker upper = marker_for(id);
  // An upper-case spelling of the same hex id is refused, so the build id is compared as exact
  // text.
  for (auto& c : upper.build_id) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  const Case cases[] = {
      {"marker for another build", id, marker_for(missing), "checkout marker build does not match build id"},
      {"upper-case build id", id, upper, "checkout marker build does not match build id"},
      {"manifest not stored", missing, marker_for(missing), "manifest " + id_to_hex(missing) + ": "},
  };
  for (const Case& c : cases) {
    auto r = checkout(c.id, c.marker);
    ASSERT_FALSE(r.has_value()) << c.what;
    // rfind with position 0 tests whether the message starts with the expected text.
    EXPECT_EQ(r.error().message.rfind(c.message_start, 0), 0u) << c.what << ": " << r.error().message;
    EXPECT_EQ(read_tree(target_), before) << c.what;
  }

  // A marker that is not marker JSON: the reader's message, kind other.
  write_text(target_ / kCheckoutMarkerFile, "{\"server\": 1}");
  auto r = checkout(id);
  ASSERT_FALSE(r.has_value());
  EXPECT_EQ(r.error().kind, ErrorKind::other);
  EXPECT_NE(r.error().message.find("invalid type"), std::string::npos) << r.error().message;
  EXPECT_EQ(file_text(target_ / kCheckoutMarkerFile), "{\"server\": 1}");
}

TEST_F(CheckoutTest, TargetWithoutLastComponentIsInvalid) {
  const ContentId id = put_build({{"f", "x"}});
  // "absent/.." has no last component, so no swap folder can be named; "absent" does not exist
  // either.
  target_ = dir_ / "absent" / "..";
  auto r = checkout(id);
  ASSERT_FALSE(r.has_value());
  EXPECT_EQ(r.error().message, "invalid checkout path");
}

TEST_F(CheckoutTest, LeftoverSwapFolderIsDeletedAndRebuilt) {
  const Tree files = {{"f", "x"}};
  const ContentId id = put_build(files);
  // Leftovers of an interrupted run, one of them under the name of a build file with stale
  // content.
  write_text(swap_folder() / "half-written.pak", "junk");
  write_text(swap_folder() / "f", "stale");
  ASSERT_TRUE(checkout(id).has_value());
  EXPECT_EQ(read_tree(target_), expected(files, marker_for(id)));
  EXPECT_FALSE(fs::exists(swap_folder()));
}

TEST_F(CheckoutTest, FailuresWhileWritingKeepTheOldCheckout) {
  const ContentId a = put_build({{"f", "old"}, {"g", "old"}});
  ASSERT_TRUE(checkout(a).has_value());
  const Tree before = read_tree(target_);

  // Cancelled: the flag is tested before every chunk.
  const ContentId b = put_build({{"f", pattern(4000, 4)}, {"g", "new"}});
  // Set before the call; since the flag is tested before every chunk, no chunk is written.
  op_.cancel.store(true);
  auto r = checkout(b);
  ASSERT_FALSE(r.has_value());
  EXPECT_EQ(r.error().message, "fetch cancelled");
  EXPECT_EQ(r.error().kind, ErrorKind::cancelled);
  EXPECT_EQ(read_tree(target_), before);
  EXPECT_FALSE(fs::exists(swap_folder()));
  // Cleared so that the later cases in this test run to their own failures.
  op_.cancel.store(false);

  // A chunk object altered on disk in its last byte, past the first pieces that are copied.
  std::string content = pattern(600000, 5);
  const ChunkRef ref = put_piece(content);
  const ContentId c = save({{"f", {ref}}});
  // The chunk id still names the original bytes, so the altered object no longer matches its id.
  content.back() = static_cast<char>(content.back() ^ 1);
  write_text(store_.object_path(ref.id), content);
  r = checkout(c);
  ASSERT_FALSE(r.has_value());
  EXPECT_EQ(r.error().message, "corrupt chunk object " + store_.object_path(ref.id).string());
  EXPECT_EQ(r.error().kind, ErrorKind::corrupt_data);
  // Removed, so that the next fetch of the chunk writes it anew.
  EXPECT_FALSE(fs::exists(store_.object_path(ref.id)));

  // A chunk object missing from the store.
  r = checkout(c);
  ASSERT_FALSE(r.has_value());
  EXPECT_EQ(r.error().message.rfind("chunk " + id_to_hex(ref.id) + ": No such file or directory", 0), 0u)
      << r.error().message;

  // A manifest whose chunk length disagrees with the stored chunk.
  ChunkRef lying = put_piece("twelve bytes");
  // The stored chunk has 12 bytes but the manifest claims 11.
  lying.len = 11;
  r = checkout(save({{"f", {lying}}}));
  ASSERT_FALSE(r.has_value());
  EXPECT_EQ(r.error().message, "chunk " + id_to_hex(lying.id) + " has 12 bytes, the manifest says 11");

  // One entry a file, another below it as if it were a folder: refused before writing.
  const ContentId d = put_build({{"x", "file"}, {"x/y", "below a file"}});
  r = checkout(d);
  ASSERT_FALSE(r.has_value());
  EXPECT_EQ(r.error().message, "manifest path is both a file and a folder: x");

  // After every failure above, the checkout of `a` is unchanged and no swap folder is left.
  EXPECT_EQ(read_tree(target_), before);
  EXPECT_FALSE(fs::exists(swap_folder()));
}

// A folder where a chunk object belongs is a damaged object like any other: the checkout
// fails as for a wrong byte and removes it, with what it holds, for the next fetch to write.
TEST_F(CheckoutTest, AFolderAtAnObjectPathIsADamagedObject) {
  const ChunkRef ref = put_piece("content");
  const ContentId id = save({{"f", {ref}}});
  const fs::path object = store_.object_path(ref.id);
  fs::remove(object);
  // A folder, with a file inside, now stands where the object file was.
  write_text(object / "inner" / "left.bin", "left behind");
  auto r = checkout(id);
  ASSERT_FALSE(r.has_value());
  EXPECT_EQ(r.error().message, "corrupt chunk object " + object.string());
  EXPECT_EQ(r.error().kind, ErrorKind::corrupt_data);
  // symlink_status makes this check that nothing at all remains at the path, not even a link.
  EXPECT_FALSE(fs::exists(fs::symlink_status(object)));
  // This was the first checkout of the target, so nothing was put in place.
  EXPECT_FALSE(fs::exists(target_));
}

// The system's failures while the files are written name the file or folder in the staging
// folder, and the place in words.
TEST_F(CheckoutTest, WriteFailuresSayWhichFileOfTheCheckoutFolder) {
  // 300 bytes exceed the usual limit of 255 bytes on one name, giving ENAMETOOLONG.
  const std::string long_name(300, 'n');
  // Taken before the checkouts: the messages name paths inside the swap folder, not the target.
  const std::string staged = swap_folder().string();
  struct Case {
    const char* what;
    Tree files;
    std::string message;
  };
  const Case cases[] = {
      {"a file name too long", {{"d/" + long_name, "x"}},
       "checkout folder " + staged + "/d/" + long_name + ": File name too long (os error 36)"},
      {"a folder name too long", {{long_name + "/f", "x"}},
       "checkout folder " + staged + "/" + long_name + ": File name too long (os error 36)"},
  };
  for (const Case& c : cases) {
    auto r = checkout(put_build(c.files));
    ASSERT_FALSE(r.has_value()) << c.what;
    EXPECT_EQ(r.error().message, c.message) << c.what;
    EXPECT_FALSE(fs::exists(swap_folder())) << c.what;
  }

  // A write the system refuses midway (the file size limit, as a full disk would).
  const ContentId big = put_build({{"data/big.pak", pattern(3000, 7)}});
  // Writing past RLIMIT_FSIZE raises SIGXFSZ, which by default ends the process; this is done
  // before the limit is lowered.
  keep_file_size_signal_from_killing();
  struct rlimit old {};
  ASSERT_EQ(::getrlimit(RLIMIT_FSIZE, &old), 0);
  struct rlimit small = old;
  // A soft limit of 1000 bytes, below the 3000-byte file, so the write fails midway with EFBIG.
  small.rlim_cur = 1000;
  ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &small), 0);
  auto r = checkout(big);
  // Restored before any assertion, so that a failing one cannot leave the test process under the
  // low limit.
  ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &old), 0);
  ASSERT_FALSE(r.has_value());
  EXPECT_EQ(r.error().message, "checkout folder " + staged + "/data/big.pak: File too large (os error 27)");
  EXPECT_FALSE(fs::exists(target_));
}

TEST_F(CheckoutTest, OneCheckoutOfATargetAtATimeAndNoPruneMeanwhile) {
  ASSERT_TRUE(checkout(put_build({{"f", "old"}})).has_value());
  const Tree before = read_tree(target_);
  const std::string held(held_text);
  ChunkRef ref;
  const ContentId slow = held_build(ref);

  OpHandle slow_op;
  // A failing placeholder, so that a thread that never assigns shows up as a failure.
  IoResult<Manifest> first = fail_other("not run");
  // The lambda captures by reference; `first` is written on the thread and read only after the
  // join.
  std::thread running([&] { first = checkout_build(store_, slow, target_, marker_for(slow), slow_op); });
  // Opening the pipe returns once the checkout has opened it for reading.
  const int pipe = ::open(store_.object_path(ref.id).c_str(), O_WRONLY | O_CLOEXEC);
  ASSERT_GE(pipe, 0);

  // Another checkout of the target, as a second process would try it.
  const ContentId other = put_build({{"f", "other"}});
  // (Expectations only until the pipe is fed: the checkout under way must always end.)
  auto second = checkout(other);
  // Comparing a text either way shows an unexpected success in the failure output.
  EXPECT_EQ(second ? "checked out" : second.error().message,
            "another checkout into " + target_.string() + " is running");
  EXPECT_EQ(read_tree(target_), before);
  // And nobody can have the store alone to prune it.
  auto alone = store_.lock_exclusive();
  EXPECT_EQ(alone ? "locked" : alone.error().message,
            "store " + store_.root.string() + " is in use by another operation");
  // Reassigning drops whatever lock_exclusive returned, so a lock it did take cannot block the
  // rest of the test.
  alone = fail_other("released");
  // A checkout of another target runs meanwhile.
  const fs::path elsewhere = dir_ / "builds" / "beta";
  // A different target has its own lock, so it checks out while the first checkout waits; it uses
  // op_, not slow_op.
  EXPECT_TRUE(checkout_build(store_, other, elsewhere, marker_for(other, "beta"), op_).has_value());

  // Sending the held text unblocks the read, and closing the pipe ends the chunk.
  ASSERT_EQ(::write(pipe, held.data(), held.size()), static_cast<ssize_t>(held.size()));
  ::close(pipe);
  running.join();
  ASSERT_TRUE(first.has_value()) << first.error().message;
  EXPECT_EQ(read_tree(target_), expected({{"f", held}}, marker_for(slow)));
  // Released with the end of the checkout.
  ASSERT_TRUE(checkout(other).has_value());
  EXPECT_EQ(read_tree(target_), expected({{"f", "other"}}, marker_for(other)));
  // The store can be had alone again once no checkout runs.
  EXPECT_TRUE(store_.lock_exclusive().has_value());
}

// The lock is the folder's own: no lock file anywhere, and every spelling of one target, a
// link to its build root included, meets it. Whoever holds it (a delete, say) keeps
// checkouts of the target out.
TEST_F(CheckoutTest, EverySpellingOfATargetMeetsTheFoldersOwnLock) {
  const ContentId id = put_build({{"f", "x"}});
  ASSERT_TRUE(checkout(id).has_value());
  std::vector<std::string> beside;
  // Only "live" lies in the builds folder after a checkout: no swap folder and no lock file beside
  // it.
  for (const auto& e : fs::directory_iterator(target_.parent_path())) beside.push_back(e.path().filename().string());
  EXPECT_EQ(beside, std::vector<std::string>{"live"});
  EXPECT_FALSE(fs::exists(store_.root / "locks"));

  const ContentId other_build = put_build({{"f", "y"}});
  fs::create_directories(target_.parent_path() / "x");
  // "linked" points at the builds folder, so dir_/linked/live reaches the same target through a
  // link.
  fs::create_directory_symlink(target_.parent_path(), dir_ / "linked");
  const fs::path cwd = fs::current_path();
  // A trailing slash, a trailing ".", a "." inside, a double slash, a path relative to the working
  // folder, a detour through x/.., and the link.
  const fs::path spellings[] = {target_.string() + "/", target_ / ".", target_.parent_path() / "." / "live",
                                target_.parent_path().string() + "//live", fs::relative(target_, cwd),
                                target_.parent_path() / "x" / ".." / "live", dir_ / "linked" / "live"};
  {
    // Held for the block and released at its end.
    auto held = lock_checkout_target(target_);
    ASSERT_TRUE(held.has_value()) << held.error().message;
    for (const fs::path& other : spellings) {
      SCOPED_TRACE(other.string());
      // The message names the target as that spelling gives it with trailing parts dropped, not as
      // resolved through links.
      const std::string shown =
          "another checkout into " + swap_folder_for(other)->parent_path().string() + "/live is running";
      auto again = lock_checkout_target(other);
      EXPECT_EQ(again ? "locked" : again.error().message, shown);
      auto refused = checkout_build(store_, other_build, other, marker_for(other_build), op_);
      EXPECT_EQ(refused ? "checked out" : refused.error().message, shown);
    }
    EXPECT_EQ(read_tree(target_), expected({{"f", "x"}}, marker_for(id)));
  }
  // After the block neither target is locked: beta locks, and a checkout of live runs again.
  EXPECT_TRUE(lock_checkout_target(dir_ / "builds" / "beta").has_value());
  EXPECT_TRUE(checkout(id).has_value());
}

// A swap folder swapped for another while the files are written (by anything that ignores
// the lock) is never put in place, nor is the other one touched.
TEST_F(CheckoutTest, ASwapFolderReplacedMidwayIsNeverSwappedIn) {
  ASSERT_TRUE(checkout(put_build({{"f", "old"}})).has_value());
  const Tree before = read_tree(target_);
  const std::string held(held_text);
  ChunkRef ref;
  const ContentId slow = held_build(ref);

  IoResult<Manifest> result = fail_other("not run");
  std::thread running([&] { result = checkout_build(store_, slow, target_, marker_for(slow), op_); });
  const int pipe = ::open(store_.object_path(ref.id).c_str(), O_WRONLY | O_CLOEXEC);
  ASSERT_GE(pipe, 0);
  // While the checkout waits on the pipe, its swap folder is moved away and another folder with a
  // planted file is made at the same path.
  fs::rename(swap_folder(), dir_ / "moved");
  write_text(swap_folder() / "planted", "not the checkout's");
  ASSERT_EQ(::write(pipe, held.data(), held.size()), static_cast<ssize_t>(held.size()));
  ::close(pipe);
  running.join();

  EXPECT_EQ(result ? "checked out" : result.error().message,
            "staging folder " + swap_folder().string() + " was replaced while the checkout ran");
  EXPECT_EQ(read_tree(target_), before);
  // The planted folder is left exactly as it was.
  EXPECT_EQ(read_tree(swap_folder()), (Tree{{"planted", "not the checkout's"}}));
}

TEST_F(CheckoutTest, ManifestRepeatingAPathIsRefusedBeforeWriting) {
  ASSERT_TRUE(checkout(put_build({{"f", "old"}})).has_value());
  const Tree before = read_tree(target_);
  const ChunkRef one = put_piece("one");
  const ChunkRef two = put_piece("two");
  // Cases: one path twice, the marker's name, a file above a deeper entry in either order and at
  // any depth, and the marker's name used as a folder.
  const std::pair<Manifest, std::string> cases[] = {
      {{{"a/f", {one}}, {"b", {}}, {"a/f", {two}}}, "manifest names one file twice: a/f"},
      {{{"a", {one}}, {".tavra-checkout.json", {two}}},
       "manifest names one file twice: .tavra-checkout.json and the checkout marker"},
      {{{"a/b", {one}}, {"a/b/c", {two}}}, "manifest path is both a file and a folder: a/b"},
      {{{"a/b/c/d", {one}}, {"z", {}}, {"a/b", {two}}}, "manifest path is both a file and a folder: a/b"},
      {{{"a", {one}}, {"a/b/c", {two}}}, "manifest path is both a file and a folder: a"},
      {{{"f", {one}}, {".tavra-checkout.json/x", {two}}},
       "manifest path is both a file and a folder: .tavra-checkout.json"},
  };
  for (const auto& [m, message] : cases) {
    auto r = checkout(save(m));
    ASSERT_FALSE(r.has_value()) << message;
    EXPECT_EQ(r.error().message, message);
    EXPECT_EQ(read_tree(target_), before);
    EXPECT_FALSE(fs::exists(swap_folder()));
    // materialize_files refuses the same manifests on its own and does not even create its folder.
    EXPECT_FALSE(materialize_files(store_, dir_ / "direct", m, op_).has_value());
    EXPECT_FALSE(fs::exists(dir_ / "direct"));
  }
}

TEST_F(CheckoutTest, NamesDifferingOnlyInCaseAreDistinctFiles) {
  // On a file system that tells them apart (this one), such a build stages, so it must fetch.
  const Tree files = {
      {"README", "upper"}, {"readme", "lower"}, {"Data/F.pak", "1"}, {"data/f.PAK", "2"},
      {"\xC3\x89t\xC3\xA9", "3"}, {"\xC3\xA9T\xC3\x89", "4"},  // Été / éTÉ
      {".Tavra-Checkout.json", "5"}, {"d/.tavra-checkout.json", "6"},
  };
  const ContentId id = put_build(files);
  auto r = checkout(id);
  ASSERT_TRUE(r.has_value()) << r.error().message;
  EXPECT_EQ(read_tree(target_), expected(files, marker_for(id)));
}

TEST_F(CheckoutTest, ANameTheSwapFolderHoldsIsNeverWrittenTwice) {
  // What a case-insensitive mount does with "A" and "a", shown with a name that is there
  // already: the file system, not a comparison of texts, decides that two names are one file.
  const fs::path folder = dir_ / "direct";
  // Both names exist already, so a manifest that writes "other" and then one of them must be
  // refused.
  write_text(folder / "f", "first");
  write_text(folder / "sub" / "g", "first");
  for (const char* path : {"f", "sub/g"}) {
    const Manifest m{{"other", {put_piece("x")}}, {path, {put_piece("second")}}};
    auto r = materialize_files(store_, folder, m, op_);
    ASSERT_FALSE(r.has_value()) << path;
    EXPECT_EQ(r.error().message, std::string("manifest names one file twice: ") + path);
    // The file that was there keeps its content.
    EXPECT_EQ(file_text(folder / path), "first");
  }
}

TEST_F(CheckoutTest, LinksPlantedInTheSwapFolderAreNeverFollowed) {
  const fs::path outside = dir_ / "outside";
  fs::create_directories(outside);
  write_text(outside / "victim", "keep me");
  struct Case {
    const char* link;
    fs::path points_to;
    const char* entry;
  };
  // The link stands for a build folder, for a folder above one, or for the file itself.
  const Case cases[] = {
      {"sub", outside, "sub/new.txt"},            // a folder of the build
      {"a", outside, "a/b/c.txt"},                // a folder above a folder
      {"victim", outside / "victim", "victim"},  // the file itself
  };
  for (const Case& c : cases) {
    const fs::path folder = dir_ / "staged";
    fs::remove_all(folder);
    fs::create_directories(folder);
    // Planted in the folder before materialize_files writes into it.
    fs::create_symlink(c.points_to, folder / c.link);
    auto r = materialize_files(store_, folder, Manifest{{c.entry, {put_piece("evil")}}}, op_);
    ASSERT_FALSE(r.has_value()) << c.entry;
    // The refusal comes from the system, so the message carries an os error number.
    EXPECT_NE(r.error().message.find("(os error "), std::string::npos) << r.error().message;
    // Whatever the link pointed at is untouched in every case.
    EXPECT_EQ(read_tree(outside), (Tree{{"victim", "keep me"}})) << c.entry;
  }
}

}  // namespace
}  // namespace tavra
