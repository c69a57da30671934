// directory_size on real folders.

#include <gtest/gtest.h>

#include <cerrno>
#include <filesystem>
#include <string>

#include "commands/directory_size.hpp"
#include "tavra/testing/link_tree.hpp"
#include "tavra/testing/temp_folder.hpp"

namespace tavra::desktop {
namespace {

namespace fs = std::filesystem;

// make_link_tree fills dir_ with files and links; kLinkTreeFileBytes is the byte count of its
// files alone.
class FolderWalkTest : public ::testing::Test {
 protected:
  ::tavra::testing::TempFolder temp_{"tavra-folder-walk"};
  fs::path dir_ = temp_.path();
  fs::path tree_ = ::tavra::testing::make_link_tree(dir_);
};

TEST_F(FolderWalkTest, SizeCountsFilesAndHiddenNamesButNoLinks) {
  auto size = directory_size(tree_);
  ASSERT_TRUE(size.has_value()) << size.error().display();
  // The total equals the file bytes only, so no link target was counted.
  EXPECT_EQ(*size, ::tavra::testing::kLinkTreeFileBytes);
  // The folder asked for may itself be reached through a link; nothing below it is followed.
  fs::create_directory_symlink(tree_, dir_ / "tree-link");
  EXPECT_EQ(directory_size(dir_ / "tree-link").value_or(0), ::tavra::testing::kLinkTreeFileBytes);
}

TEST_F(FolderWalkTest, SizeFailsWithTheSystemsError) {
  auto missing = directory_size(dir_ / "missing");
  ASSERT_FALSE(missing.has_value());
  // A missing folder gives the system's message with errno 2; a plain file fails with ENOTDIR
  // rather than reporting its own size.
  EXPECT_EQ(missing.error().display(), "No such file or directory (os error 2)");
  auto file = directory_size(tree_ / "a.bin");
  ASSERT_FALSE(file.has_value());
  EXPECT_EQ(file.error().os_code, ENOTDIR);
}

}  // namespace
}  // namespace tavra::desktop
