// desktop.json: where it lives, its exact bytes, the lenient reader, the replace-by-rename
// save, and the two edits of the target list.

#include "app/desktop_prefs.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <set>
#include <sstream>

#include "tavra/testing/scoped_env.hpp"
#include "tavra/testing/temp_folder.hpp"

namespace tavra::desktop {
namespace {

namespace fs = std::filesystem;

// One target on the live channel and one pinned to a build id; their paths differ, and the
// target-list edits match on path.
const LocalTarget live{"Space Game", "win64", "live", "/b/Space_Game/win64/live", "0123abcd"};
const LocalTarget pinned{"Space Game", "win64", "build:0123abcd", "/b/Space_Game/win64/builds/0123abcd", "0123abcd"};

std::string read_text(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

class DesktopPrefsFile : public ::testing::Test {
 protected:
  fs::path file() const { return home_ / ".tavra" / "desktop.json"; }
  void write_file(const std::string& text) {
    fs::create_directories(file().parent_path());
    std::ofstream(file(), std::ios::binary) << text;
  }

  ::tavra::testing::TempFolder temp_{"tavra-prefs"};
  fs::path home_ = temp_.path();
  // Points the settings home at the temporary folder for each test.
  tavra::testing::ScopedEnv profile_{"USERPROFILE", home_.string()};
};

TEST_F(DesktopPrefsFile, LivesBesideConfigJsonWhateverTheStoreRoot) {
  // TAVRA_STORE points elsewhere, but desktop.json must stay under the home folder.
  tavra::testing::ScopedEnv store("TAVRA_STORE", (home_ / "elsewhere").string());
  auto path = desktop_prefs_path();
  ASSERT_TRUE(path);
  EXPECT_EQ(*path, home_ / ".tavra" / "desktop.json");
}

TEST_F(DesktopPrefsFile, SavesTheExactBytes) {
  Session empty;
  // The server is not part of desktop.json: only game and targets are written.
  empty.server = "https://not-saved";
  ASSERT_TRUE(save_desktop_prefs(empty));
  // Two-space indent and no final newline, byte for byte.
  EXPECT_EQ(read_text(file()), "{\n  \"game\": \"\",\n  \"targets\": []\n}");

  Session s;
  s.game = "Space Game";
  s.targets = {live};
  ASSERT_TRUE(save_desktop_prefs(s));
  EXPECT_EQ(read_text(file()),
            "{\n"
            "  \"game\": \"Space Game\",\n"
            "  \"targets\": [\n"
            "    {\n"
            "      \"game\": \"Space Game\",\n"
            "      \"platform\": \"win64\",\n"
            "      \"name\": \"live\",\n"
            "      \"path\": \"/b/Space_Game/win64/live\",\n"
            "      \"build_id\": \"0123abcd\"\n"
            "    }\n"
            "  ]\n"
            "}");
}

TEST_F(DesktopPrefsFile, RoundTrip) {
  Session s;
  // Non-ASCII text and quotes must survive writing and reading back.
  s.game = "Ünïcode \"quoted\"";
  s.targets = {live, pinned};
  ASSERT_TRUE(save_desktop_prefs(s));
  EXPECT_EQ(load_desktop_prefs(), (DesktopPrefs{s.game, s.targets}));
}

TEST_F(DesktopPrefsFile, ReaderDefaultsWhatIsMissingAndRefusesWhatIsWrong) {
  // The same target as an object and as a positional array; the reader accepts both shapes.
  const std::string t = R"({"game":"Space Game","platform":"win64","name":"live","path":"/b/Space_Game/win64/live","build_id":"0123abcd"})";
  const std::string t_array = R"(["Space Game","win64","live","/b/Space_Game/win64/live","0123abcd"])";
  const DesktopPrefs defaults;
  struct Case {
    std::string text;
    DesktopPrefs expected;
  };
  // Before the marker comment, missing fields default, unknown fields and surrounding whitespace
  // are ignored, and the array form works for the whole file. After it, a missing or mistyped
  // build_id, a duplicate key, trailing text, truncation, a bare string and an empty file all give
  // the defaults.
  const std::vector<Case> cases = {
      {R"({"game":"g"})", {"g", {}}},
      {R"({"targets":[)" + t + "]}", {"", {live}}},
      {"{}", defaults},
      {" \n{\"unknown\":{\"x\":[1,null]},\"game\":\"g\"}\n ", {"g", {}}},
      {R"({"targets":[)" + t + "],\"game\":\"g\"}", {"g", {live}}},
      {R"(["g",[)" + t_array + "]]", {"g", {live}}},
      {R"(["g"])", {"g", {}}},
      {"[]", defaults},
      // Any failure gives the defaults, dropping the good parts too.
      {R"({"game":"g","targets":[{"game":"g","platform":"p","name":"n","path":"/x"}]})", defaults},
      {R"({"game":"g","targets":[)" + t + R"(,{"game":"g","platform":"p","name":"n","path":"/x","build_id":7}]})",
       defaults},
      {R"({"game":"g","game":"h"})", defaults},
      {R"({"game":"g"} {})", defaults},
      {R"({"game":"g",)", defaults},
      {R"("just a string")", defaults},
      {"", defaults},
  };
  for (const auto& c : cases) {
    // Each case overwrites the same file, so no case sees another case's text.
    write_file(c.text);
    EXPECT_EQ(load_desktop_prefs(), c.expected) << c.text;
  }
  // A missing file also reads as the defaults.
  fs::remove(file());
  EXPECT_EQ(load_desktop_prefs(), defaults);
}

// The old file is replaced whole by a rename, never truncated and rewritten in place.
TEST_F(DesktopPrefsFile, SaveReplacesTheFileByRenameAndLeavesNoTemporaryFile) {
  Session s;
  s.targets = {live};
  ASSERT_TRUE(save_desktop_prefs(s));
  struct stat before{};
  ASSERT_EQ(::stat(file().c_str(), &before), 0);
  s.game = "Moon";
  ASSERT_TRUE(save_desktop_prefs(s));
  struct stat after{};
  ASSERT_EQ(::stat(file().c_str(), &after), 0);
  // A different inode shows the file was replaced, not rewritten in place.
  EXPECT_NE(before.st_ino, after.st_ino);
  std::vector<std::string> names;
  for (const auto& e : fs::directory_iterator(file().parent_path())) names.push_back(e.path().filename().string());
  // After two saves, nothing but desktop.json is left in the folder.
  EXPECT_EQ(names, std::vector<std::string>{"desktop.json"});
}

// A save that was killed leaves its temporary file; the next save, holding the folder's lock
// that every save holds, knows that nobody writes it any more and removes it.
TEST_F(DesktopPrefsFile, ASaveRemovesTheTemporaryFilesOfKilledSaves) {
  fs::create_directories(file().parent_path());
  // Only the two numbered temporaries are expected to go; the plain .tmp, the other suffix and
  // other.tmp must stay.
  for (const char* name : {".desktop.json.4242-0.tmp", ".desktop.json.4242-17.tmp", ".desktop.json.tmp",
                           ".desktop.json.notes", "other.tmp"}) {
    std::ofstream(file().parent_path() / name) << "left";
  }
  ASSERT_TRUE(save_desktop_prefs(Session{}));
  std::set<std::string> names;
  for (const auto& e : fs::directory_iterator(file().parent_path())) names.insert(e.path().filename().string());
  EXPECT_EQ(names, (std::set<std::string>{".desktop.json.tmp", ".desktop.json.notes", "desktop.json", "other.tmp"}));
}

TEST_F(DesktopPrefsFile, SaveFailuresGiveTheSystemsText) {
  // desktop.json is a folder: the rename fails, and the temporary file is cleaned up.
  fs::create_directories(file());
  auto saved = save_desktop_prefs(Session{});
  ASSERT_FALSE(saved);
  EXPECT_EQ(saved.error(), "Is a directory (os error 21)");
  std::size_t entries = 0;
  for ([[maybe_unused]] const auto& e : fs::directory_iterator(file().parent_path())) ++entries;
  // Only the desktop.json folder remains; no temporary file is left beside it.
  EXPECT_EQ(entries, 1u);

  // The settings folder cannot be made.
  std::ofstream(home_ / "plain-file") << "x";
  tavra::testing::ScopedEnv blocked("USERPROFILE", (home_ / "plain-file").string());
  // The error is again the system's message with its error number.
  EXPECT_EQ(save_desktop_prefs(Session{}).error(), "Not a directory (os error 20)");
}

TEST(TargetList, UpsertReplacesInPlaceOrAppendsAndRemoveDropsEveryMatch) {
  // other matches live in everything but the path, so upsert treats it as a different target.
  LocalTarget other = live;
  other.path = "/b/other";
  LocalTarget refetched = live;
  refetched.build_id = "ffff0000";

  std::vector<LocalTarget> targets = {live, other};
  // Same path as live: replaced at live's position, not appended.
  upsert_target(targets, refetched);
  EXPECT_EQ(targets, (std::vector<LocalTarget>{refetched, other}));
  // pinned has a path not in the list, so it goes to the end.
  upsert_target(targets, pinned);
  EXPECT_EQ(targets, (std::vector<LocalTarget>{refetched, other, pinned}));

  // Paths are compared byte for byte.
  LocalTarget trailing = other;
  trailing.path = "/b/other/";
  upsert_target(targets, trailing);
  // A trailing slash makes a different path, so the target is appended and the list grows to four.
  EXPECT_EQ(targets.size(), 4u);

  targets.push_back(live);  // the same path twice
  // Both entries with live's path go, and the rest keep their order.
  remove_target(targets, live.path);
  EXPECT_EQ(targets, (std::vector<LocalTarget>{other, pinned, trailing}));
  // Removing a path that is not there changes nothing.
  remove_target(targets, "/not/there");
  EXPECT_EQ(targets.size(), 3u);
}

}  // namespace
}  // namespace tavra::desktop
