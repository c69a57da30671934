/*
 * Checks the order home_dir follows: USERPROFILE when set and not empty, then HOME when set and
 * not empty, and otherwise the passwd entry of the current user, setting both variables for each
 * case and comparing the result.
 */
#include "tavra/platform/home.hpp"

#include <gtest/gtest.h>
#include <pwd.h>
#include <unistd.h>

#include "tavra/testing/scoped_env.hpp"

namespace {

using tavra::testing::ScopedEnv;

// Expected value for the fallback cases: the passwd home of the real user id, or nullopt when
// there is no entry or its home field is null or empty.
std::optional<std::filesystem::path> passwd_home() {
  const passwd* pw = getpwuid(getuid());
  if (pw == nullptr || pw->pw_dir == nullptr || *pw->pw_dir == '\0') return std::nullopt;
  return std::filesystem::path(pw->pw_dir);
}

TEST(HomeDir, FollowsUserprofileThenHomeThenPasswd) {
  struct Case {
    std::optional<std::string> userprofile;
    std::optional<std::string> home;
    std::optional<std::filesystem::path> expected;  // nullopt: the passwd entry
  };
  const Case cases[] = {
      {"/profiles/ana", "/home/ana", std::filesystem::path("/profiles/ana")},
      {"", "/home/ana", std::filesystem::path("/home/ana")},
      {std::nullopt, "/home/ana", std::filesystem::path("/home/ana")},
      {"", "", std::nullopt},
      {std::nullopt, std::nullopt, std::nullopt},
  };
  for (const Case& c : cases) {
    ScopedEnv up("USERPROFILE", c.userprofile);
    ScopedEnv home("HOME", c.home);
    SCOPED_TRACE("USERPROFILE=" + c.userprofile.value_or("<unset>") + " HOME=" + c.home.value_or("<unset>"));
    // An empty variable counts as not set: {"", "/home/ana"} expects /home/ana, and {"", ""} falls
    // through to the passwd entry.
    EXPECT_EQ(tavra::platform::home_dir(), c.expected ? c.expected : passwd_home());
  }
}

}  // namespace
