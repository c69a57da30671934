// same_path: two paths compared component by component.

#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "commands/same_path.hpp"

namespace tavra::desktop {
namespace {

namespace fs = std::filesystem;

// Repeated and final slashes do not matter, and two empty paths are equal. Letter case, a leading
// slash, a missing or extra component, and `.` or `..` components all count. A blank is part of
// its component, so "g p" is one component and not two.
TEST(SamePath, ComparesComponents) {
  struct Case {
    const char* a;
    const char* b;
    bool same;
  };
  const Case cases[] = {
      {"/r/g/p/n", "/r/g/p/n", true},   {"/r/g/p/n", "/r//g/p/n/", true}, {"/r/g/p/n//", "//r/g///p/n", true},
      {"r/g", "r/g/", true},            {"/r/g/p/n", "/r/G/p/n", false},  {"/r/g/p/n", "r/g/p/n", false},
      {"/r/g/p/n", "/r/g/p", false},    {"/r/g/p", "/r/g/p/n", false},    {"/r/./g", "/r/g", false},
      {"/r/g/../g", "/r/g", false},     {"/", "//", true},                {"", "", true},
      {"/r/g p", "/r/g/p", false},
  };
  // Each pair is checked in both orders, so the comparison must be symmetric.
  for (const Case& c : cases) {
    EXPECT_EQ(same_path(c.a, c.b), c.same) << c.a << " vs " << c.b;
    EXPECT_EQ(same_path(c.b, c.a), c.same) << c.b << " vs " << c.a;
  }
}

}  // namespace
}  // namespace tavra::desktop
