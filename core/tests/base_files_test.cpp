// The base module's folder handle, whole-file saves, temporary names, little-endian coding and
// first-error collection.

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "tavra/base/atomic_write.hpp"
#include "tavra/base/dir_handle.hpp"
#include "tavra/base/file_system.hpp"
#include "tavra/base/file_write.hpp"
#include "tavra/base/first_error.hpp"
#include "tavra/base/folder_walk.hpp"
#include "tavra/base/little_endian.hpp"
#include "tavra/testing/link_tree.hpp"
#include "tavra/testing/temp_folder.hpp"
#include "test_files.hpp"

namespace tavra {
namespace {

namespace fs = std::filesystem;
using testing::file_text;
using testing::write_text;

// Each test gets its own temporary folder. `temp_` is declared before `dir_`, and members are
// built in declaration order, so `dir_` reads the path of a folder that already exists. Swapping
// the two lines would read `temp_` before it is constructed.
class BaseFiles : public ::testing::Test {
 protected:
  testing::TempFolder temp_{"tavra-base"};
  fs::path dir_ = temp_.path();
};

// Collects each name with its kind. The callback returns an empty status to go on to the next
// entry. Keying a map by name makes the comparison independent of the order the folder hands
// entries out.
std::map<std::string, EntryKind> listing(const DirHandle& dir) {
  std::map<std::string, EntryKind> out;
  auto listed = dir.for_each_entry([&](const DirEntry& e) -> IoStatus {
    // A listing that gives no kind is asked once more, the way every caller does.
    out[e.name] = e.kind != EntryKind::unknown ? e.kind : dir.entry_info(e.name)->kind;
    return {};
  });
  EXPECT_TRUE(listed) << listed.error().message;
  return out;
}

// A file, a folder and a link to that folder are each reported as what they are: the link is never
// reported as the folder it leads to.
TEST_F(BaseFiles, ListingNamesEveryEntryWithItsOwnKindEachTimeItIsRead) {
  write_text(dir_ / "file", "x");
  fs::create_directory(dir_ / "folder");
  fs::create_symlink("folder", dir_ / "link");
  auto dir = DirHandle::open(dir_);
  ASSERT_TRUE(dir);
  const std::map<std::string, EntryKind> want{
      {"file", EntryKind::file}, {"folder", EntryKind::folder}, {"link", EntryKind::link}};
  EXPECT_EQ(listing(*dir), want);
  // One handle listed again starts from the top, not where the last listing ended.
  EXPECT_EQ(listing(*dir), want);
  auto all = dir->entries();
  ASSERT_TRUE(all);
  EXPECT_EQ(all->size(), 3u);
  // `is_folder` given an unknown kind looks the name up itself. A link that leads to a folder
  // still answers false, so the lookup does not follow links.
  EXPECT_FALSE(dir->is_folder({"link", EntryKind::unknown}));
  EXPECT_TRUE(dir->is_folder({"folder", EntryKind::unknown}));
}

// Three entries exist but the callback runs once. Its error ends the listing and comes back
// unchanged as the listing's own error.
TEST_F(BaseFiles, ListingStopsAtTheCallersFirstError) {
  for (const char* name : {"a", "b", "c"}) write_text(dir_ / name, "");
  auto dir = DirHandle::open(dir_);
  ASSERT_TRUE(dir);
  int calls = 0;
  auto listed = dir->for_each_entry([&](const DirEntry&) -> IoStatus {
    ++calls;
    return fail_other("enough");
  });
  ASSERT_FALSE(listed);
  EXPECT_EQ(listed.error().message, "enough");
  EXPECT_EQ(calls, 1);
}

// `outside` holds a real file. `work/sub` links to `outside` and `work/planted` links to the file
// inside it.
TEST_F(BaseFiles, LinksAreNeverFollowedUnlessAsked) {
  const fs::path outside = dir_ / "outside";
  write_text(outside / "keep", "kept");
  fs::create_directory(dir_ / "work");
  fs::create_symlink(outside, dir_ / "work" / "sub");
  fs::create_symlink(outside / "keep", dir_ / "work" / "planted");
  auto work = DirHandle::open(dir_ / "work");
  ASSERT_TRUE(work);

  auto refused = work->open_folder("sub");
  ASSERT_FALSE(refused);
  // Either code is accepted for a refused link.
  EXPECT_TRUE(refused.error().os_code == ELOOP || refused.error().os_code == ENOTDIR) << refused.error().message;
  // With the second argument true, the same link is followed and opens.
  EXPECT_TRUE(work->open_folder("sub", true));
  // `make_path` does not pass through the link either, and neither does opening a full path whose
  // last part is the link.
  EXPECT_FALSE(work->make_path("sub/deeper"));
  EXPECT_FALSE(DirHandle::open(dir_ / "work" / "sub"));

  // A name that is taken, by a link included, is never written through.
  auto created = work->create_file("planted");
  ASSERT_FALSE(created);
  EXPECT_EQ(created.error().os_code, EEXIST);

  // Removing the tree takes the links, not what they lead to.
  ASSERT_TRUE(remove_tree(dir_ / "work"));
  EXPECT_FALSE(fs::exists(dir_ / "work"));
  EXPECT_EQ(file_text(outside / "keep"), "kept");
  // A second removal of the now-missing tree still succeeds.
  EXPECT_TRUE(remove_tree(dir_ / "work")) << "a missing tree is not an error";
}

// remove_tree on a checkout-like tree whose links lead out of it.
class TreeRemoval : public BaseFiles {
 protected:
  // The base set-up runs first. `make_link_tree` then builds, inside `dir_`, a tree and an
  // `outside` folder that holds `big.bin`; links in the tree lead to both. Later tests show the
  // tree is `dir_/tree` and `big.bin` is 1 MiB.
  void SetUp() override {
    BaseFiles::SetUp();
    tree_ = testing::make_link_tree(dir_);
  }
  fs::path tree_;
};

TEST_F(TreeRemoval, RemovalTakesLinksAsLinks) {
  // The trailing "//" is accepted. Afterwards nothing at all is left at the tree's path, while
  // `outside` still holds exactly its one file at its full 1u << 20 = 1048576 bytes.
  ASSERT_TRUE(remove_tree(tree_.string() + "//", TreeTop::folder).has_value());
  EXPECT_FALSE(fs::exists(fs::symlink_status(tree_)));
  EXPECT_EQ(fs::file_size(dir_ / "outside" / "big.bin"), 1u << 20);
  EXPECT_EQ(std::distance(fs::directory_iterator(dir_ / "outside"), fs::directory_iterator()), 1);
}

// With `TreeTop::folder` the top must be a real folder: a link to one fails with ENOTDIR and the
// link's target is untouched.
TEST_F(TreeRemoval, RemovalRefusesALinkOrANameWithoutAFolder) {
  fs::create_directory_symlink(dir_ / "outside", dir_ / "link");
  auto link = remove_tree(dir_ / "link", TreeTop::folder);
  ASSERT_FALSE(link.has_value());
  EXPECT_EQ(link.error().os_code, ENOTDIR);
  EXPECT_TRUE(fs::exists(dir_ / "outside" / "big.bin"));

  // In this mode a missing top is `not_found`. Each of the paths listed next, which name the root,
  // the current folder or its parent, or nothing at all, is refused as `invalid_input` before
  // anything is removed.
  EXPECT_EQ(remove_tree(dir_ / "missing", TreeTop::folder).error().kind, ErrorKind::not_found);
  for (const char* path : {"/", ".", "..", "a/..", ""}) {
    auto r = remove_tree(path, TreeTop::folder);
    ASSERT_FALSE(r.has_value()) << path;
    EXPECT_EQ(r.error().kind, ErrorKind::invalid_input) << path;
  }
}

TEST_F(TreeRemoval, RemovalOfARelativePath) {
  const fs::path before = fs::current_path();
  // The process's working folder is put back before the assertion, so a failed check cannot leave
  // the process inside a folder that the fixture later deletes.
  fs::current_path(dir_);
  auto removed = remove_tree("tree", TreeTop::folder);
  fs::current_path(before);
  ASSERT_TRUE(removed.has_value()) << removed.error().display();
  EXPECT_FALSE(fs::exists(tree_));
}

// Without `TreeTop`, whatever is at the path goes as itself: a link (only the link), a single
// file, or a folder named with trailing slashes.
TEST_F(TreeRemoval, RemovalOfAnyEntryTakesWhatIsThereAsItself) {
  fs::create_directory_symlink(dir_ / "outside", dir_ / "link");
  for (const fs::path& path : {dir_ / "link", tree_ / "a.bin", fs::path(tree_.string() + "//")}) {
    auto removed = remove_tree(path);
    ASSERT_TRUE(removed.has_value()) << path << ": " << removed.error().display();
    EXPECT_FALSE(fs::exists(fs::symlink_status(path))) << path;
  }
  EXPECT_EQ(fs::file_size(dir_ / "outside" / "big.bin"), 1u << 20);
  // Unlike the `not_found` above, a path whose parent is missing counts as already removed in this
  // mode.
  EXPECT_TRUE(remove_tree(dir_ / "missing" / "below")) << "a missing parent is not an error";
  for (const char* path : {"/", ".", "..", "a/..", ""}) {
    EXPECT_EQ(remove_tree(path).error().kind, ErrorKind::invalid_input) << path;
  }
}

// The one walk below the remover, the scan and the folder measurement.
class FolderWalk : public TreeRemoval {
 protected:
  // What the walk reported for one entry. The defaulted `==` compares both fields.
  struct Met {
    EntryKind kind;
    std::uint64_t size;
    bool operator==(const Met&) const = default;
  };
  // Top-level entries have an empty `folder_path`. For example, "sub/deeper" joined with "still"
  // gives "sub/deeper/still".
  static std::string path_of(const WalkEntry& e) {
    return e.folder_path.empty() ? std::string(e.name) : std::string(e.folder_path) + "/" + std::string(e.name);
  }
};

TEST_F(FolderWalk, MeetsEveryEntryOnceAsItIsAndLeavesEachFolderAfterItsEntries) {
  // The tree is walked twice. Without measuring, file sizes come back as 0, which the `file`
  // helper below expects.
  for (const bool measure : {false, true}) {
    SCOPED_TRACE(measure ? "measuring" : "not measuring");
    auto top = DirHandle::open(tree_);
    ASSERT_TRUE(top);
    std::map<std::string, Met> met;
    std::vector<std::string> log;
    FolderVisitor visitor;
    visitor.entry = [&](const WalkEntry& e) -> IoResult<WalkStep> {
      // `emplace` returns false in `.second` when the path was already in the map, which is how a
      // second meeting shows up.
      EXPECT_TRUE(met.emplace(path_of(e), Met{e.kind, e.size}).second) << "met twice: " << path_of(e);
      log.push_back(path_of(e));
      // `enter` descends into a folder and `next` skips past it. Links are never entered, so
      // nothing below a link shows up.
      return e.kind == EntryKind::folder ? WalkStep::enter : WalkStep::next;
    };
    // Runs when a folder is left. It gets the folder's parent handle and its bare name, and checks
    // the name is still a folder there.
    visitor.leave = [&](const DirHandle& parent, std::string_view name) -> IoStatus {
      auto held = parent.entry_info(std::string(name));
      EXPECT_TRUE(held && held->kind == EntryKind::folder) << name;
      log.push_back("left " + std::string(name));
      return {};
    };
    auto walked = walk_folder(*top, visitor, WalkOptions{.measure = measure});
    ASSERT_TRUE(walked) << walked.error().display();

    const auto file = [&](std::uint64_t size) { return Met{EntryKind::file, measure ? size : 0}; };
    const Met folder{EntryKind::folder, 0};
    const Met link{EntryKind::link, 0};
    // Only files carry a size. The dangling link is met like any other link, and the pipe comes
    // through as `other`.
    const std::map<std::string, Met> want{
        {"a.bin", file(1000)},
        {".marker", file(17)},
        {"empty", file(0)},
        {"empty-folder", folder},
        {"sub", folder},
        {"sub/b.bin", file(200)},
        {"sub/.hidden", folder},
        {"sub/.hidden/c.bin", file(30)},
        {"sub/deeper", folder},
        {"sub/deeper/still", folder},
        {"sub/deeper/still/d.bin", file(4)},
        {"sub/pipe", Met{EntryKind::other, 0}},
        {"sub/to-outside", link},
        {"to-big-file", link},
        {"dangling", link},
    };
    EXPECT_EQ(met, want);
    // Every folder entered is left once, after the last of its entries.
    const auto at = [&](const std::string& event) {
      return std::find(log.begin(), log.end(), event) - log.begin();
    };
    // Folders are matched by their last name part, which is unique in this tree. For example,
    // "sub/deeper/still/d.bin" must be logged before "left still".
    for (const auto& [path, m] : want) {
      const auto slash = path.rfind('/');
      if (m.kind == EntryKind::folder) {
        const std::string own = path.substr(path.rfind('/') + 1);
        EXPECT_EQ(std::count(log.begin(), log.end(), "left " + own), 1) << path;
      }
      if (slash == std::string::npos) continue;
      const std::string holder = path.substr(0, slash);
      EXPECT_LT(at(path), at("left " + holder.substr(holder.rfind('/') + 1))) << path;
    }
  }
}

// The first entry met removes its siblings or swaps them for links out of the tree, between
// the listing and the walk's look at them: whichever comes first, nothing fails, nothing gone
// is met as if it were there, and no link is entered.
TEST_F(FolderWalk, SkipsWhatVanishesAndMeetsAFolderSwappedForALinkAsTheLink) {
  // `box` holds two 5-byte files and four folders that each contain `inner`.
  const fs::path box = dir_ / "box";
  const std::vector<std::string> names{"file-a", "file-b", "gone-a", "gone-b", "swap-a", "swap-b"};
  for (const std::string& name : names) {
    if (name.starts_with("file")) {
      write_text(box / name, "12345");
    } else {
      write_text(box / name / "inner", "x");
    }
  }
  auto top = DirHandle::open(box);
  ASSERT_TRUE(top);
  std::string first;
  std::map<std::string, std::vector<EntryKind>> met;
  FolderVisitor visitor;
  visitor.entry = [&](const WalkEntry& e) -> IoResult<WalkStep> {
    // The change is made only once, at the first entry met. By then the folder has been listed, so
    // the walk goes on to names that are gone or are now links.
    if (first.empty()) {
      first = e.name;
      for (const std::string& other : names) {
        if (other == first) continue;
        fs::remove_all(box / other);
        // Each `swap` name is turned into a link that leads to `outside`.
        if (other.starts_with("swap")) fs::create_directory_symlink(dir_ / "outside", box / other);
      }
    }
    // Kinds are kept as a list per path, and the check below looks at the last one met.
    met[path_of(e)].push_back(e.kind);
    return e.kind == EntryKind::folder ? WalkStep::enter : WalkStep::next;
  };
  auto walked = walk_folder(*top, visitor, WalkOptions{.measure = true});
  ASSERT_TRUE(walked) << walked.error().display();

  for (const std::string& name : names) {
    if (name == first) {
      EXPECT_EQ(met.count(name.starts_with("file") ? name : name + "/inner"), 1u) << name;
      continue;
    }
    EXPECT_EQ(met.count(name + "/inner"), 0u) << "entered after it went: " << name;
    if (name.starts_with("file")) {
      EXPECT_EQ(met.count(name), 0u) << "measured after it went: " << name;
    }
    if (name.starts_with("swap")) {
      ASSERT_EQ(met.count(name), 1u) << name;
      EXPECT_EQ(met[name].back(), EntryKind::link) << name;
    }
  }
  // `big.bin` appearing under either `swap` name would mean a link was entered.
  EXPECT_EQ(met.count("swap-a/big.bin") + met.count("swap-b/big.bin"), 0u) << "a link was followed";
}

// Two removers and a measuring walk over one tree at the same time: each meets entries that
// the others take from under it, and none of them fails.
TEST_F(FolderWalk, RemoversAndAWalkShareOneTreeWithoutFailing) {
  // Builds 20 folders, each holding a `mid` folder of 20 files plus `top-file`: 420 files under 40
  // folders, all removed while the walk runs.
  const fs::path big = dir_ / "big";
  for (int i = 0; i < 20; ++i) {
    for (int j = 0; j < 20; ++j) {
      write_text(big / std::to_string(i) / "mid" / std::to_string(j), "abc");
    }
    write_text(big / std::to_string(i) / "top-file", "abc");
  }
  auto top = DirHandle::open(big);
  ASSERT_TRUE(top);
  // Each thread writes only its own status. They are read only after `join`, so the reads see the
  // writes.
  IoStatus first_removal, second_removal, walked;
  std::thread first([&] { first_removal = remove_tree(big); });
  std::thread second([&] { second_removal = remove_tree(big); });
  FolderVisitor visitor;
  visitor.entry = [](const WalkEntry& e) -> IoResult<WalkStep> {
    return e.kind == EntryKind::folder ? WalkStep::enter : WalkStep::next;
  };
  walked = walk_folder(*top, visitor, WalkOptions{.measure = true});
  first.join();
  second.join();
  EXPECT_TRUE(first_removal) << first_removal.error().display();
  EXPECT_TRUE(second_removal) << second_removal.error().display();
  EXPECT_TRUE(walked) << walked.error().display();
  EXPECT_FALSE(fs::exists(fs::symlink_status(big)));
}

TEST_F(BaseFiles, MakePathMakesWhatIsMissingAndCreatesFilesBelow) {
  auto top = DirHandle::open(dir_);
  ASSERT_TRUE(top);
  // Creates all three levels and returns a handle to the deepest one.
  auto deep = top->make_path("a/b/c");
  ASSERT_TRUE(deep);
  auto fd = deep->create_file("f");
  ASSERT_TRUE(fd);
  const std::string text = "hello";
  ASSERT_TRUE(write_all(fd->get(), {reinterpret_cast<const std::uint8_t*>(text.data()), text.size()}));
  ASSERT_TRUE(fd->close());
  EXPECT_EQ(file_text(dir_ / "a/b/c/f"), "hello");
  // Making a path that already exists succeeds, and its handle sees the 5 bytes of "hello" written
  // through the first handle.
  auto again = top->make_path("a/b/c");
  ASSERT_TRUE(again);
  EXPECT_EQ(again->entry_info("f")->size, 5u);
}

// A view over the text's bytes, with no copy. The string must outlive the span.
std::span<const std::uint8_t> bytes_of(std::string_view text) {
  return {reinterpret_cast<const std::uint8_t*>(text.data()), text.size()};
}

// `mode` as the process's file-mode mask lets a new file have it.
fs::perms created_with(unsigned mode) {
  // The mask can only be read by setting it, so it is set to 0 and then restored at once. For
  // example, with a mask of 027, a mode of 0644 gives 0640.
  const mode_t mask = ::umask(0);
  ::umask(mask);
  return static_cast<fs::perms>(mode & ~mask);
}

std::set<std::string> names_in(const fs::path& dir) {
  // Used to prove that no temporary file is left beside the saved one.
  std::set<std::string> names;
  for (const auto& e : fs::directory_iterator(dir)) names.insert(e.path().filename().string());
  return names;
}

// A save makes a new file with the mode asked for, replaces a link rather than writing through
// it, and leaves no temporary file behind.
TEST_F(BaseFiles, AtomicWriteReplacesTheFileWithANewOne) {
  const fs::path file = dir_ / "settings.json";
  // The temporary path is passed separately from the file being saved.
  ASSERT_TRUE(write_file_atomically(file.native(), bytes_of("one"), (dir_ / "t1").native(), 0600));
  EXPECT_EQ(file_text(file), "one");
  EXPECT_EQ(fs::status(file).permissions() & fs::perms::all, created_with(0600));
  struct stat before{};
  ASSERT_EQ(::stat(file.c_str(), &before), 0);
  ASSERT_TRUE(write_file_atomically(file.native(), bytes_of("two, longer"), (dir_ / "t2").native(), 0644));
  struct stat after{};
  ASSERT_EQ(::stat(file.c_str(), &after), 0);
  // A different inode shows that the file was replaced by a new one, not rewritten in place.
  EXPECT_NE(before.st_ino, after.st_ino);
  EXPECT_EQ(file_text(file), "two, longer");
  EXPECT_EQ(fs::status(file).permissions() & fs::perms::all, created_with(0644));

  write_text(dir_ / "target", "kept");
  fs::create_symlink("target", dir_ / "link");
  // Saving to a link name leaves a regular file at that name, while the link's old target keeps
  // its text.
  ASSERT_TRUE(write_file_atomically((dir_ / "link").native(), bytes_of("new"), (dir_ / "t3").native(), 0644));
  EXPECT_FALSE(fs::is_symlink(dir_ / "link"));
  EXPECT_EQ(file_text(dir_ / "link"), "new");
  EXPECT_EQ(file_text(dir_ / "target"), "kept");
  // None of `t1`, `t2` or `t3` is left behind.
  EXPECT_EQ(names_in(dir_), (std::set<std::string>{"link", "settings.json", "target"}));
}

// Whatever fails, the old file stays as it was and the temporary file goes.
TEST_F(BaseFiles, AtomicWriteFailingLeavesTheOldFile) {
  struct Case {
    const char* what;
    fs::path path;
    fs::path temporary;
    int os_code;
  };
  fs::create_directory(dir_ / "a folder");
  // Each case fails at a different step. The same "file" is checked after every case, so one case
  // that damaged it would show up in the cases after it too.
  const Case cases[] = {
      {"the temporary file's folder is missing", dir_ / "file", dir_ / "missing" / "t", ENOENT},
      {"the destination is a folder", dir_ / "a folder", dir_ / "t", EISDIR},
      {"the destination's folder is missing", dir_ / "missing" / "file", dir_ / "t", ENOENT},
  };
  write_text(dir_ / "file", "old");
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    auto saved = write_file_atomically(c.path.native(), bytes_of("new"), c.temporary.native(), 0644);
    ASSERT_FALSE(saved);
    EXPECT_EQ(saved.error().os_code, c.os_code) << saved.error().message;
    EXPECT_EQ(file_text(dir_ / "file"), "old");
    EXPECT_EQ(names_in(dir_), (std::set<std::string>{"a folder", "file"}));
  }
}

// "<pid>-<n>", never the same twice, from any number of threads.
TEST(TemporaryNames, CarryThePidAndNeverRepeat) {
  // Four threads take 250 names each. A set of exactly 1000 names proves that no name repeated.
  std::mutex mutex;
  std::set<std::string> names;
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t) {
    threads.emplace_back([&] {
      for (int i = 0; i < 250; ++i) {
        const std::string name = unique_temporary_name();
        std::lock_guard lock(mutex);
        names.insert(name);
      }
    });
  }
  for (auto& t : threads) t.join();
  EXPECT_EQ(names.size(), 1000u);
  const std::string pid = std::to_string(::getpid()) + "-";
  for (const std::string& name : names) {
    ASSERT_TRUE(name.starts_with(pid)) << name;
    // Everything after "<pid>-" must be digits.
    ASSERT_EQ(name.find_first_not_of("0123456789", pid.size()), std::string::npos) << name;
  }
}

TEST(LittleEndian, KnownBytesBothWays) {
  std::uint8_t b[8];
  // Each width is stored low byte first. For example, 0x1234 becomes 34 12.
  put_le16(b, 0x1234);
  EXPECT_EQ(b[0], 0x34);
  EXPECT_EQ(b[1], 0x12);
  EXPECT_EQ(get_le16(b), 0x1234);
  put_le32(b, 0xa1b2c3d4u);
  EXPECT_EQ((std::vector<int>{b[0], b[1], b[2], b[3]}), (std::vector<int>{0xd4, 0xc3, 0xb2, 0xa1}));
  EXPECT_EQ(get_le32(b), 0xa1b2c3d4u);
  put_le64(b, 0x0102030405060708ull);
  EXPECT_EQ(b[0], 0x08);
  EXPECT_EQ(b[7], 0x01);
  EXPECT_EQ(get_le64(b), 0x0102030405060708ull);
  // Reading all-0xff bytes gives the largest value of each width, so no byte is sign-extended.
  const std::uint8_t high[8] = {0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff};
  EXPECT_EQ(get_le16(high), 0xffffu);
  EXPECT_EQ(get_le32(high), 0xffffffffu);
  EXPECT_EQ(get_le64(high), ~0ull);
}

TEST(FirstError, FirstRecordedOrLowestPositionWins) {
  // With no position given, the first record wins and later ones are dropped. `take` on an empty
  // collector returns nothing.
  FirstError plain;
  EXPECT_FALSE(plain.failed());
  EXPECT_FALSE(plain.take());
  plain.record(io_other("one"));
  plain.record(io_other("two"));
  EXPECT_TRUE(plain.failed());
  EXPECT_EQ(plain.take()->message, "one");

  FirstError placed;
  std::vector<std::thread> threads;
  // Threads record in whatever order they run. The lowest position, 3, wins regardless of which
  // thread finishes first.
  for (std::size_t at : {7u, 3u, 9u, 5u}) {
    threads.emplace_back([&placed, at] { placed.record(io_other("at " + std::to_string(at)), at); });
  }
  for (auto& t : threads) t.join();
  EXPECT_EQ(placed.take()->message, "at 3");
}

}  // namespace
}  // namespace tavra
