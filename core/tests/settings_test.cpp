/*
 * Tests where the settings and saved-login files live, the exact text a save writes, which records
 * a load accepts, and what a failed save leaves behind. The fixture points HOME at a fresh
 * temporary folder and clears USERPROFILE and TAVRA_STORE, so every file a test touches lands
 * under that folder's .tavra. Tests that need a hostile system (a seccomp filter, a file-size
 * limit, a user with no passwd entry) run the call in a forked child. The child reports through
 * its exit code, so the change it makes to its own process never reaches the test binary.
 */
#include "tavra/settings.hpp"
#include "tavra/text_rule.hpp"

#include <gtest/gtest.h>
#include <linux/filter.h>
#include <linux/seccomp.h>
#include <pwd.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <csignal>
#include <cstddef>
#include <cstdlib>
#include <functional>
#include <fstream>
#include <iterator>
#include <set>
#include <sstream>

#include "tavra/saved_login.hpp"
#include "tavra/testing/scoped_env.hpp"
#include "tavra/testing/temp_folder.hpp"
#include "test_files.hpp"

namespace {

namespace fs = std::filesystem;
using tavra::testing::file_text;
using tavra::testing::write_text;
using tavra::testing::ScopedEnv;

// Members initialise in declaration order, so temp_ exists before home_ reads its path;
// profile_env_ and store_env_ hold USERPROFILE and TAVRA_STORE unset for the whole test.
class SettingsFiles : public ::testing::Test {
 protected:
  void SetUp() override {
    // HOME is set only once the folder exists, and TearDown restores it before the members, the
    // temporary folder among them, are destroyed.
    home_env_.emplace("HOME", home_.string());
    settings_ = home_ / ".tavra" / "settings.json";
  }
  void TearDown() override { home_env_.reset(); }

  tavra::testing::TempFolder temp_{"tavra-settings"};
  fs::path home_ = temp_.path();
  fs::path settings_;
  ScopedEnv profile_env_{"USERPROFILE", std::nullopt};
  ScopedEnv store_env_{"TAVRA_STORE", std::nullopt};
  std::optional<ScopedEnv> home_env_;
};

TEST_F(SettingsFiles, BothFilesLiveInTheHomeFolderWhereverTheStoreIs) {
  // Settings stay under HOME even when TAVRA_STORE names another folder, and the missing
  // "elsewhere" shows that a save never creates the store root.
  ScopedEnv store("TAVRA_STORE", (home_ / "elsewhere").string());
  EXPECT_EQ(tavra::settings_path(), home_ / ".tavra" / "settings.json");
  EXPECT_EQ(tavra::config_path(), home_ / ".tavra" / "config.json");
  ASSERT_TRUE(tavra::save_build_root("/srv/builds"));
  EXPECT_TRUE(fs::exists(settings_));
  EXPECT_FALSE(fs::exists(home_ / "elsewhere"));
}

TEST_F(SettingsFiles, SavedRootIsAbsoluteAndWrittenInTheFileForm) {
  const fs::path cwd = fs::current_path();
  struct Case {
    fs::path given;
    fs::path stored;
  };
  // A relative path is joined to the current folder as given, neither normalised nor trimmed, then
  // saved and read back; none of these paths holds a character that needs escaping, so plain
  // concatenation builds the expected file.
  const Case cases[] = {
      {"builds", cwd / "builds"},
      {"./a/../b", cwd / "./a/../b"},  // joined, not resolved
      {"   ", cwd / "   "},            // not trimmed
      {"/srv/builds/", "/srv/builds/"},
      {"/srv/\xC3\xA9t\xC3\xA9", "/srv/\xC3\xA9t\xC3\xA9"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.given.string());
    auto saved = tavra::save_build_root(c.given);
    ASSERT_TRUE(saved) << saved.error().message;
    EXPECT_EQ(file_text(settings_), "{\n  \"build_root\": \"" + c.stored.string() + "\"\n}");
    EXPECT_EQ(tavra::load_build_root(), c.stored);
  }
  // Only the quotation mark, the backslash and control characters are escaped.
  ASSERT_TRUE(tavra::save_build_root("/a\"b\\c/d\te"));
  EXPECT_EQ(file_text(settings_), "{\n  \"build_root\": \"/a\\\"b\\\\c/d\\te\"\n}");
  EXPECT_EQ(tavra::load_build_root(), fs::path("/a\"b\\c/d\te"));
  // The build root itself is not created.
  EXPECT_FALSE(fs::exists("/a\"b\\c"));
}

TEST_F(SettingsFiles, SaveFailuresWriteNothing) {
  // An empty root is reported with kind other, unlike the invalid_input refusals below.
  auto empty = tavra::save_build_root("");
  ASSERT_FALSE(empty);
  EXPECT_EQ(empty.error().message, "build root cannot be empty");
  EXPECT_EQ(empty.error().kind, tavra::ErrorKind::other);

  struct Refused {
    fs::path root;
    const char* error;
  };
  const Refused refused[] = {
      {std::string("/srv/a\0b", 8), "build root contains a NUL character"},
      {"/" + std::string(tavra::max_build_root_bytes, 'r'), "build root is longer than 4096 bytes"},
      // short enough as given, too long once made absolute
      {std::string(tavra::max_build_root_bytes - 1, 'r'), "build root is longer than 4096 bytes"},
  };
  for (const Refused& r : refused) {
    SCOPED_TRACE(r.error);
    auto saved = tavra::save_build_root(r.root);
    ASSERT_FALSE(saved);
    EXPECT_EQ(saved.error().message, r.error);
    EXPECT_EQ(saved.error().kind, tavra::ErrorKind::invalid_input);
  }

  // Invalid UTF-8 gets its own kind, invalid_data; after every refused save above, settings.json
  // still does not exist.
  auto bad = tavra::save_build_root("/srv/\xFF\xFE");
  ASSERT_FALSE(bad);
  EXPECT_EQ(bad.error().message, "path contains invalid UTF-8 characters");
  EXPECT_EQ(bad.error().kind, tavra::ErrorKind::invalid_data);
  EXPECT_FALSE(fs::exists(settings_));

  // <home>/.tavra cannot be made when home is a file.
  write_text(home_ / "plain", "x");
  {
    // HOME names a plain file, so creating .tavra below it fails and the OS error text comes back
    // unchanged.
    ScopedEnv home("HOME", (home_ / "plain").string());
    auto blocked = tavra::save_build_root("/srv/builds");
    ASSERT_FALSE(blocked);
    EXPECT_EQ(blocked.error().message, "Not a directory (os error 20)");
  }
  EXPECT_FALSE(fs::exists(settings_));
}

TEST_F(SettingsFiles, RelativeRootWithoutACurrentFolderFails) {
  const fs::path back = fs::current_path();
  fs::create_directory(home_ / "gone");
  // The current folder is deleted while still current, so the relative "builds" has nothing to be
  // joined to.
  fs::current_path(home_ / "gone");
  fs::remove(home_ / "gone");
  auto r = tavra::save_build_root("builds");
  // The old folder is restored before any ASSERT, which would otherwise return and leave the test
  // binary in a deleted folder.
  fs::current_path(back);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().kind, tavra::ErrorKind::not_found);
  EXPECT_FALSE(fs::exists(settings_));
}

TEST_F(SettingsFiles, LoaderReadsTheRecordRulesAndOtherwiseGivesNone) {
  struct Case {
    const char* text;
    std::optional<fs::path> root;
  };
  // Only an object with a single string build_root (other keys ignored) or a one-element array
  // yields a root; a duplicate key, trailing text, a wrong type, an empty string or an embedded
  // NUL all give none rather than an error.
  const Case cases[] = {
      {"{\"build_root\": \"/r\"}", fs::path("/r")},
      {"{\"extra\": [1, {\"x\": null}], \"build_root\": \"/r\"}", fs::path("/r")},
      {"[\"/r\"]", fs::path("/r")},
      {"  {\"build_root\": \"rel/x\"}\n", fs::path("rel/x")},  // taken unchanged
      {"{\"build_root\": \"\"}", std::nullopt},
      {"not json", std::nullopt},
      {"", std::nullopt},
      {"{}", std::nullopt},
      {"{\"build_root\": 5}", std::nullopt},
      {"{\"build_root\": null}", std::nullopt},
      {"{\"build_root\": \"/a\", \"build_root\": \"/b\"}", std::nullopt},
      {"[\"/r\", \"/s\"]", std::nullopt},
      {"{\"build_root\": \"/r\"} x", std::nullopt},
      // a root the system would cut, or one no real folder has
      {"{\"build_root\": \"/r\\u0000/x\"}", std::nullopt},
      {"{\"build_root\": \"\\u0000\"}", std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    write_text(settings_, c.text);
    EXPECT_EQ(tavra::load_build_root(), c.root);
  }
  // at_limit is "/" plus max_build_root_bytes - 1 bytes, exactly the limit; one more byte is
  // refused.
  const std::string at_limit = "/" + std::string(tavra::max_build_root_bytes - 1, 'r');
  write_text(settings_, "{\"build_root\": \"" + at_limit + "\"}");
  EXPECT_EQ(tavra::load_build_root(), fs::path(at_limit));
  write_text(settings_, "{\"build_root\": \"" + at_limit + "r\"}");
  EXPECT_EQ(tavra::load_build_root(), std::nullopt);
  fs::remove(settings_);
  EXPECT_EQ(tavra::load_build_root(), std::nullopt);
}

TEST_F(SettingsFiles, ExtraKeysAreGoneAfterTheNextSave) {
  write_text(settings_, "{\"theme\": \"dark\", \"build_root\": \"/old\"}");
  ASSERT_EQ(tavra::load_build_root(), fs::path("/old"));
  // A save writes the file from the root alone, so keys it does not know are dropped.
  ASSERT_TRUE(tavra::save_build_root("/new"));
  EXPECT_EQ(file_text(settings_), "{\n  \"build_root\": \"/new\"\n}");
}

// A save holds the settings folder's lock, as every save of its files does, so the temporary
// files of its own file found then were left by killed saves and go; others' stay.
TEST_F(SettingsFiles, ASaveRemovesTheTemporaryFilesOfItsKilledSaves) {
  // Only the name with a pid-and-counter part for settings.json goes: the bare .settings.json.tmp
  // and config.json's file survive, as the expected set shows.
  for (const char* name : {".settings.json.4242-0.tmp", ".settings.json.tmp", ".config.json.4242-1.tmp"}) {
    write_text(home_ / ".tavra" / name, "left");
  }
  ASSERT_TRUE(tavra::save_build_root("/srv/builds"));
  std::set<std::string> names;
  for (const auto& e : fs::directory_iterator(home_ / ".tavra")) names.insert(e.path().filename().string());
  EXPECT_EQ(names, (std::set<std::string>{".config.json.4242-1.tmp", ".settings.json.tmp", "settings.json"}));
}

TEST_F(SettingsFiles, ReadersReportWhyARecordIsRefused) {
  // These readers give the reason that the load functions turn into none; a login record may also
  // be a two-element array of server then token.
  EXPECT_EQ(tavra::read_settings_json("{}").error().message, "missing field `build_root`");
  auto login = tavra::read_login_json("{\"server\": \"s\", \"server\": \"t\", \"token\": \"\"}");
  ASSERT_FALSE(login);
  EXPECT_EQ(login.error().message, "duplicate field `server`");
  auto arr = tavra::read_login_json("[\"https://s\", \"tok\"]");
  ASSERT_TRUE(arr);
  EXPECT_EQ(arr->server, "https://s");
  EXPECT_EQ(arr->token, "tok");
}

// Every later write(2) on a descriptor above stderr returns 0: the system accepts no bytes
// and reports no error. (A seccomp filter answering "error 0" does exactly that.)
bool make_writes_accept_nothing() {
  // The filter loads the syscall number; anything but write jumps 3 ahead to allow. For write it
  // loads the descriptor: 3 or above falls through to return error 0, while 0 to 2 jump 1 ahead to
  // allow, so stdout and stderr keep working.
  sock_filter filter[] = {
      BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(seccomp_data, nr)),
      BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, __NR_write, 0, 3),
      BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(seccomp_data, args[0])),
      BPF_JUMP(BPF_JMP | BPF_JGE | BPF_K, 3, 0, 1),
      BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ERRNO | 0),
      BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ALLOW),
  };
  sock_fprog prog{static_cast<unsigned short>(std::size(filter)), filter};
  // PR_SET_NO_NEW_PRIVS must be set first, or a process without privileges cannot install a
  // filter; a filter cannot be removed, hence the forked child.
  return ::prctl(PR_SET_NO_NEW_PRIVS, 1, 0, 0, 0) == 0 && ::prctl(PR_SET_SECCOMP, SECCOMP_MODE_FILTER, &prog) == 0;
}

// A save cut short leaves the old file whole (other processes read it at any time) and no
// temporary file beside it.
TEST_F(SettingsFiles, SaveFailsWithItsErrorWhenTheSystemStopsTakingBytesAndKeepsTheOldFile) {
  struct Failure {
    const char* what;
    std::function<bool()> arrange;  // in the child, before the save
    tavra::ErrorKind kind;
    const char* message;
  };
  const Failure failures[] = {
      {"a write that accepts nothing", make_writes_accept_nothing, tavra::ErrorKind::write_zero,
       "failed to write whole buffer"},
      {"the file-size limit",
       [] {
         // With the default action, a write past the limit ends the process, so a child that exits
         // with 3 shows that the save reported the failure and kept running.
         std::signal(SIGXFSZ, SIG_DFL);  // as a freshly started program has it
         rlimit none{0, 0};
         return ::setrlimit(RLIMIT_FSIZE, &none) == 0;
       },
       tavra::ErrorKind::other, "File too large (os error 27)"},
  };
  struct Writer {
    const char* file;
    std::function<tavra::IoStatus(bool)> save;  // the old contents, or new ones
  };
  const Writer writers[] = {
      {"settings.json", [](bool fresh) { return tavra::save_build_root(fresh ? "/srv/builds" : "/srv/old"); }},
      {"config.json", [](bool fresh) { return tavra::save_login({fresh ? "https://new" : "https://old", ""}); }},
  };
  for (const Writer& w : writers) {
    for (const Failure& c : failures) {
      SCOPED_TRACE(std::string(w.file) + ", " + c.what);
      // The parent saves the old contents first, so there is a whole file for the failed save to
      // keep.
      ASSERT_TRUE(w.save(false));
      const fs::path file = home_ / ".tavra" / w.file;
      const std::string before = file_text(file);
      const pid_t pid = ::fork();
      ASSERT_GE(pid, 0);
      if (pid == 0) {
        ::alarm(60);  // a save that never ends shows as a child ended by SIGALRM
        // Exit codes: 100 when arranging failed, 0 when the save wrongly succeeded, 3 for the
        // expected error and kind, 4 for any other error.
        if (!c.arrange()) ::_exit(100);
        auto saved = w.save(true);
        if (saved) ::_exit(0);
        ::_exit(saved.error().message == c.message && saved.error().kind == c.kind ? 3 : 4);
      }
      int status = 0;
      ASSERT_EQ(::waitpid(pid, &status, 0), pid);
      ASSERT_TRUE(WIFEXITED(status)) << "ended by signal " << WTERMSIG(status);
      EXPECT_EQ(WEXITSTATUS(status), 3);
      EXPECT_EQ(file_text(file), before);
      // Every .tmp file counts, so a leftover from either save fails the check.
      for (const auto& e : fs::directory_iterator(file.parent_path())) {
        EXPECT_FALSE(e.path().filename().string().ends_with(".tmp")) << e.path();
      }
    }
  }
}

// Without HOME, USERPROFILE or a passwd entry there is no home folder. Only root can become
// a user without a passwd entry, so the checks run in a forked child that does.
TEST_F(SettingsFiles, WithoutAHomeFolderLoadersGiveNoneAndSaversFail) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs root to switch to a user without a passwd entry";
  // The search climbs from 61000 to the first uid with no passwd entry.
  uid_t nobody = 61000;
  while (::getpwuid(nobody) != nullptr) ++nobody;
  pid_t pid = ::fork();
  ASSERT_GE(pid, 0);
  if (pid == 0) {
    ::unsetenv("HOME");
    ::unsetenv("USERPROFILE");
    // setuid comes after HOME and USERPROFILE are unset, leaving the lookup no source at all for a
    // home folder.
    if (::setuid(nobody) != 0) ::_exit(100);
    int failures = 0;
    // Each failed group sets its own bit, 1, 2, 4 or 8, so the exit status names every failed
    // check at once and never exceeds 15.
    if (tavra::settings_path() || tavra::config_path()) failures |= 1;
    if (tavra::load_build_root() || tavra::load_login()) failures |= 2;
    auto root = tavra::save_build_root("/srv/builds");
    if (root || root.error().message != "no home directory" || root.error().kind != tavra::ErrorKind::other) {
      failures |= 4;
    }
    auto login = tavra::save_login({"https://s", ""});
    if (login || login.error().message != "no home directory") failures |= 8;
    ::_exit(failures);
  }
  int status = 0;
  ASSERT_EQ(::waitpid(pid, &status, 0), pid);
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0) << "failed checks, as bits: " << WEXITSTATUS(status);
}

// A plain test without the fixture, so HOME is the real one; TAVRA_STORE is taken exactly as set,
// a trailing space or an empty value included.
TEST(StoreRoot, EnvironmentTakesPrecedence) {
  const char* old = std::getenv("TAVRA_STORE");
  // The value is copied because setenv may free the string that getenv returned.
  const std::string saved = old ? old : "";
  ::setenv("TAVRA_STORE", "/some/where ", 1);
  EXPECT_EQ(tavra::store_root(), fs::path("/some/where "));
  ::setenv("TAVRA_STORE", "", 1);
  EXPECT_EQ(tavra::store_root(), fs::path(""));
  ::unsetenv("TAVRA_STORE");
  const char* home = std::getenv("HOME");
  const char* profile = std::getenv("USERPROFILE");
  // The HOME fallback is checked only when HOME is set and USERPROFILE is unset or empty.
  if (home && !(profile && *profile)) {
    EXPECT_EQ(tavra::store_root(), fs::path(home) / ".tavra");
  }
  // An originally unset TAVRA_STORE stays unset after the unsetenv above.
  if (old) ::setenv("TAVRA_STORE", saved.c_str(), 1);
}

}  // namespace
