// directory_size, remove_folder and same_path on real folders.

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cerrno>
#include <filesystem>
#include <fstream>
#include <string>

#include "commands/directory_size.hpp"
#include "commands/remove_folder.hpp"
#include "commands/same_path.hpp"
#include "tavra/testing/temp_folder.hpp"

namespace tavra::desktop {
namespace {

namespace fs = std::filesystem;

// Makes any missing parent folders, then writes `size` bytes of 'x'.
void write_file(const fs::path& p, std::size_t size) {
  fs::create_directories(p.parent_path());
  std::ofstream(p, std::ios::binary) << std::string(size, 'x');
}

class FolderWalkTest : public ::testing::Test {
 protected:
  // Regular files, including hidden ones and one of zero bytes, sit beside a named pipe and links:
  // one to a folder, one to a file and one dangling; the outside folder holds 1 MiB that no walk
  // below the tree should count.
  void SetUp() override {
    // A checkout-like tree, and a large folder outside it that links inside point at.
    tree_ = dir_ / "tree";
    write_file(tree_ / "a.bin", 1000);
    write_file(tree_ / ".marker", 17);
    write_file(tree_ / "empty", 0);
    write_file(tree_ / "sub" / "b.bin", 200);
    write_file(tree_ / "sub" / ".hidden" / "c.bin", 30);
    write_file(tree_ / "sub" / "deeper" / "still" / "d.bin", 4);
    fs::create_directories(tree_ / "empty-folder");
    ASSERT_EQ(::mkfifo((tree_ / "sub" / "pipe").c_str(), 0600), 0);
    write_file(dir_ / "outside" / "big.bin", 1 << 20);
    fs::create_directory_symlink(dir_ / "outside", tree_ / "sub" / "to-outside");
    fs::create_symlink(dir_ / "outside" / "big.bin", tree_ / "to-big-file");
    fs::create_symlink(dir_ / "nowhere", tree_ / "dangling");
  }
  // Only regular files inside the tree count: 1000 + 17 + 200 + 30 + 4 = 1251; the empty file adds
  // 0.
  static constexpr std::uint64_t kTreeBytes = 1000 + 17 + 200 + 30 + 4;
  ::tavra::testing::TempFolder temp_{"tavra-folder-walk"};
  fs::path dir_ = temp_.path();
  fs::path tree_;
};

TEST_F(FolderWalkTest, SizeCountsFilesAndHiddenNamesButNoLinks) {
  auto size = directory_size(tree_);
  ASSERT_TRUE(size.has_value()) << size.error().display();
  EXPECT_EQ(*size, kTreeBytes);
  // The folder asked for may itself be reached through a link; nothing below it is followed.
  fs::create_directory_symlink(tree_, dir_ / "tree-link");
  // value_or(0) turns a failure into a visible mismatch instead of a crash.
  EXPECT_EQ(directory_size(dir_ / "tree-link").value_or(0), kTreeBytes);
}

TEST_F(FolderWalkTest, SizeFailsWithTheSystemsError) {
  auto missing = directory_size(dir_ / "missing");
  ASSERT_FALSE(missing.has_value());
  EXPECT_EQ(missing.error().display(), "No such file or directory (os error 2)");
  auto file = directory_size(tree_ / "a.bin");
  ASSERT_FALSE(file.has_value());
  EXPECT_EQ(file.error().os_code, ENOTDIR);
}

TEST_F(FolderWalkTest, RemovalTakesLinksAsLinks) {
  // A trailing "//" is accepted; the links are removed as links, so the outside folder keeps its
  // single file at full size.
  ASSERT_TRUE(remove_folder(tree_.string() + "//").has_value());
  EXPECT_FALSE(fs::exists(fs::symlink_status(tree_)));
  EXPECT_EQ(fs::file_size(dir_ / "outside" / "big.bin"), 1u << 20);
  EXPECT_EQ(std::distance(fs::directory_iterator(dir_ / "outside"), fs::directory_iterator()), 1);
}

TEST_F(FolderWalkTest, RemovalRefusesALinkOrANameWithoutAFolder) {
  fs::create_directory_symlink(dir_ / "outside", dir_ / "link");
  auto link = remove_folder(dir_ / "link");
  ASSERT_FALSE(link.has_value());
  EXPECT_EQ(link.error().os_code, ENOTDIR);
  EXPECT_TRUE(fs::exists(dir_ / "outside" / "big.bin"));

  EXPECT_EQ(remove_folder(dir_ / "missing").error().kind, ErrorKind::not_found);
  // Paths naming the root, the current or parent folder, or nothing are each refused as invalid
  // input.
  for (const char* path : {"/", ".", "..", "a/..", ""}) {
    auto r = remove_folder(path);
    ASSERT_FALSE(r.has_value()) << path;
    EXPECT_EQ(r.error().kind, ErrorKind::invalid_input) << path;
  }
}

TEST_F(FolderWalkTest, RemovalOfARelativePath) {
  const fs::path before = fs::current_path();
  // The working directory is restored before any assertion, so a failure cannot leave the process
  // inside the temp folder.
  fs::current_path(dir_);
  auto removed = remove_folder("tree");
  fs::current_path(before);
  ASSERT_TRUE(removed.has_value()) << removed.error().display();
  EXPECT_FALSE(fs::exists(tree_));
}

TEST(SamePath, ComparesComponents) {
  struct Case {
    const char* a;
    const char* b;
    bool same;
  };
  // Components are compared as text: repeated and trailing slashes are ignored, but case, ".",
  // "..", a leading slash and a space all make paths differ.
  const Case cases[] = {
      {"/r/g/p/n", "/r/g/p/n", true},   {"/r/g/p/n", "/r//g/p/n/", true}, {"/r/g/p/n//", "//r/g///p/n", true},
      {"r/g", "r/g/", true},            {"/r/g/p/n", "/r/G/p/n", false},  {"/r/g/p/n", "r/g/p/n", false},
      {"/r/g/p/n", "/r/g/p", false},    {"/r/g/p", "/r/g/p/n", false},    {"/r/./g", "/r/g", false},
      {"/r/g/../g", "/r/g", false},     {"/", "//", true},                {"", "", true},
      {"/r/g p", "/r/g/p", false},
  };
  for (const Case& c : cases) {
    // Every pair is checked both ways, so the comparison must be symmetric.
    EXPECT_EQ(same_path(c.a, c.b), c.same) << c.a << " vs " << c.b;
    EXPECT_EQ(same_path(c.b, c.a), c.same) << c.b << " vs " << c.a;
  }
}

}  // namespace
}  // namespace tavra::desktop
