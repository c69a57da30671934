// Folder names, checkout destinations and opening the local store.

#include "app/destination.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "app/local_store.hpp"
#include "tavra/testing/scoped_env.hpp"
#include "tavra/testing/temp_folder.hpp"

namespace tavra::desktop {
namespace {

namespace fs = std::filesystem;

TEST(SanitizeFolderName, Table) {
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"  My Game  ", "My_Game"},
      {"a/b\\c", "a_b_c"},
      {"Space Game: Redux!", "Space_Game__Redux"},
      {".hidden.", "hidden"},
      {"__a__", "a"},
      {"._a_.", "a"},
      {"_.x_", ".x"},
      {"a..b", "a..b"},
      {"-x-", "-x-"},
      {"Ünïcode", "n_code"},
      {"", "unnamed"},
      {".", "unnamed"},
      {"...", "unnamed"},
      {"日本語", "unnamed"},
      {"..", "unnamed"},
      {"a\u00a0b", "a_b"},       // white space inside stays a character
      {"\u3000x\u3000", "x"},    // and is trimmed at the ends
      {"x\ty", "x_y"},
      {"a€b", "a_b"},            // one "_" for a three-byte character
      // Names that strip to "." or "..", which would be no folder of their own.
      {"_._", "unnamed"},
      {"_.._", "unnamed"},
      {"(.)", "unnamed"},
      {"[..]", "unnamed"},
      {" _ . _ ", "unnamed"},
      {"_..._", "..."},
  };
  for (const auto& [in, out] : cases) EXPECT_EQ(sanitize_folder_name(in), out) << in;
}

TEST(CheckoutDestination, Table) {
  const std::string id32 = "0123abcd4567ef890123abcd4567ef89";
  const std::string cwd = fs::current_path().string();
  struct Case {
    std::string root, game, platform, name;
    tl::expected<std::string, std::string> expected;
  };
  const std::vector<Case> cases = {
      {"  /builds  ", "Space Game", "win64", "live", "/builds/Space_Game/win64/live"},
      {"/builds", "Space Game", "win64", "build:" + id32, "/builds/Space_Game/win64/builds/0123abcd"},
      {"/builds", "Space Game", "win64", "build:", "/builds/Space_Game/win64/builds/unnamed"},
      {"/builds", "Space Game", "win64", "build:abc", "/builds/Space_Game/win64/builds/abc"},
      {"/builds", "Space Game", "win64", "Build:x", "/builds/Space_Game/win64/Build_x"},
      {"/builds", "", "win64", "live", "/builds/unnamed/win64/live"},
      // Joined to the current folder as typed, "." and ".." kept.
      {"relative/root", "g", "p", "s", cwd + "/relative/root/g/p/s"},
      {"../up", "g", "p", "s", cwd + "/../up/g/p/s"},
      {"  rel  ", "g", "p", "s", cwd + "/rel/g/p/s"},
      // Server names that strip to "." or "..": never beside or above the build root.
      {"/builds", "_.._", "_.._", "x", "/builds/unnamed/unnamed/x"},
      {"/builds", "g", "p", "_._", "/builds/g/p/unnamed"},
      {"/builds", "g", "p", "build:_.._", "/builds/g/p/builds/unnamed"},
      {"/builds/", "g", "p", "s", "/builds/g/p/s"},              // no doubled separator
      {"\u00a0/b\u3000", "g", "p", "s", "/b/g/p/s"},
      {"/b", "g", "p", "../../etc", "/b/g/p/.._etc"},
      // The eighth byte of the id inside a multi-byte character: cut before that character.
      {"/b", "g", "p", "build:abcdef€x", "/b/g/p/builds/abcdef"},
      {"/b", "g", "p", "build:abcdefgé", "/b/g/p/builds/abcdefg"},
      {"/b", "g", "p", "build:abcdeéxy", "/b/g/p/builds/abcde_x"},
      {"   ", "g", "p", "s", tl::unexpected(std::string("choose a build root first"))},
      {"", "g", "p", "build:x", tl::unexpected(std::string("choose a build root first"))},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(checkout_destination(c.root, c.game, c.platform, c.name), c.expected) << c.root << " " << c.name;
  }
}

// Every folder of the place must fit a file name and the whole a path, or the fetch would
// download the whole build and only then fail; each refusal names the part.
TEST(CheckoutDestination, RefusesNamesAndPathsTheFileSystemCannotHold) {
  const std::string root = "/b";
  auto refused = [](std::string text) { return tl::expected<std::string, std::string>(tl::unexpect, text); };
  std::string accents;
  for (int i = 0; i < 200; ++i) accents += "é";
  // A root that leaves exactly room for /g/p/s and the swap folder's suffix.
  const std::string long_root = "/" + std::string(max_checkout_path_bytes - 7, 'r');
  struct Case {
    std::string root, game, platform, name;
    tl::expected<std::string, std::string> expected;
  };
  const std::vector<Case> cases = {
      {root, std::string(255, 'g'), "p", "s", root + "/" + std::string(255, 'g') + "/p/s"},
      {root, std::string(256, 'g'), "p", "s", refused("game folder name is longer than 255 bytes")},
      {root, "g", std::string(255, 'p'), "s", root + "/g/" + std::string(255, 'p') + "/s"},
      {root, "g", " " + std::string(256, 'p') + " ", "s", refused("platform folder name is longer than 255 bytes")},
      // The checkout's own folder leaves room for "{name}.tavra-staging" beside it.
      {root, "g", "p", std::string(241, 's'), root + "/g/p/" + std::string(241, 's')},
      {root, "g", "p", std::string(242, 's'), refused("stream folder name is longer than 241 bytes")},
      // The folder name counts, not the text: 400 bytes of accents make 200 "_".
      {root, "g", "p", "x" + accents + "x", root + "/g/p/x" + std::string(200, '_') + "x"},
      {root, "g", "p", "build:" + std::string(300, 'a'), root + "/g/p/builds/aaaaaaaa"},
      // The text rule on what the checkout records.
      {root, "g", std::string("p\0q", 3), "s", refused("platform contains a NUL character")},
      {root, "g", std::string(1025, ' ') + "p", "s", refused("platform is longer than 1024 bytes")},
      {root, "g", "p", std::string("s\0", 2), refused("stream name contains a NUL character")},
      {root, "g", "p", std::string(1025, 's'), refused("stream name is longer than 1024 bytes")},
      {long_root, "g", "p", "s", long_root + "/g/p/s"},
      {long_root + "r", "g", "p", "s", refused("checkout folder path is longer than 4081 bytes")},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.game.substr(0, 20) + " " + c.platform.substr(0, 20) + " " + c.name.substr(0, 20));
    EXPECT_EQ(checkout_destination(c.root, c.game, c.platform, c.name), c.expected);
  }
}

TEST(OpenLocalStore, OpensTheStoreRootOrGivesTheSystemsText) {
  const ::tavra::testing::TempFolder temp("tavra-local-store");
  const fs::path& base = temp.path();
  {
    tavra::testing::ScopedEnv store("TAVRA_STORE", (base / "store").string());
    auto opened = open_local_store();
    ASSERT_TRUE(opened) << opened.error();
    EXPECT_EQ(opened->root, base / "store");
    for (const char* sub : {"objects", "manifests", "tmp"}) EXPECT_TRUE(fs::is_directory(base / "store" / sub)) << sub;
  }
  {
    std::ofstream(base / "file") << "x";
    tavra::testing::ScopedEnv store("TAVRA_STORE", (base / "file" / "store").string());
    auto opened = open_local_store();
    ASSERT_FALSE(opened);
    EXPECT_NE(opened.error().find("Not a directory"), std::string::npos) << opened.error();
  }
}

}  // namespace
}  // namespace tavra::desktop
