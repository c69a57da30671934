// The free space a fetch checks before it writes.

#include <gtest/gtest.h>

#include "commands/free_space.hpp"
#include "transfer_commands_fixture.hpp"

namespace tavra::desktop::testing {
namespace {

// The free space of a folder not made yet is that of its nearest existing parent.
TEST(FreeSpace, OfAFolderAndOfOneNotMadeYet) {
  ::tavra::testing::TempFolder temp{"tavra-free-space"};
  auto here = free_space(temp.path());
  ASSERT_TRUE(here.has_value()) << here.error();
  EXPECT_GT(here->available, 0u);
  auto later = free_space(temp.path() / "game" / "win64" / "main");
  ASSERT_TRUE(later.has_value()) << later.error();
  EXPECT_EQ(later->device, here->device);
  write_file(temp.path() / "file", {});
  auto below_a_file = free_space(temp.path() / "file" / "main");
  ASSERT_FALSE(below_a_file.has_value());
  EXPECT_EQ(below_a_file.error(), "could not read the free space of " + (temp.path() / "file" / "main").string() +
                                      ": Not a directory");
}

}  // namespace
}  // namespace tavra::desktop::testing
