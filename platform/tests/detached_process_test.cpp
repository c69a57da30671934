#include "tavra/platform/detached_process.hpp"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <pthread.h>
#include <signal.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <fstream>
#include <sstream>
#include <thread>

#include "tavra/platform/open_folder.hpp"
#include "tavra/testing/scoped_env.hpp"
#include "tavra/testing/temp_folder.hpp"

namespace {

namespace fs = std::filesystem;

class DetachedProcess : public ::testing::Test {
 protected:
  // Waits for the started program to leave its trace; only a hang bound, not a timing check.
  static std::string wait_for_file(const fs::path& p) {
    for (int i = 0; i < 1000 && !fs::exists(p.string() + ".done"); ++i) {
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    std::ifstream in(p);
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
  }

  static void expect_no_child_left() {
    int status = 0;
    errno = 0;
    EXPECT_EQ(::waitpid(-1, &status, WNOHANG), -1);
    EXPECT_EQ(errno, ECHILD);
  }

  tavra::testing::TempFolder temp_{"tavra-detached"};
  fs::path dir_ = temp_.path();
};

TEST_F(DetachedProcess, RunsTheProgramAndLeavesNoChildBehind) {
  fs::path out = dir_ / "out";
  // The program is still running (sleeping) when the call returns, and is not our child.
  auto r = tavra::platform::start_detached(
      "sh", {"-c", "printf '%s|' \"$@\" > \"$0\"; sleep 1; touch \"$0.done\"", out.string(), "a b", ""});
  ASSERT_TRUE(r) << r.error().message;
  expect_no_child_left();
  EXPECT_EQ(wait_for_file(out), "a b||");
}

std::atomic<int> forks_seen{0};

// The started program does not cost a copy of this process (in the window host, one that maps
// the whole web engine): no fork happens, so no fork handler runs.
TEST_F(DetachedProcess, StartsWithoutCopyingThisProcess) {
  static const bool registered = [] {
    return ::pthread_atfork([] { ++forks_seen; }, nullptr, nullptr) == 0;
  }();
  ASSERT_TRUE(registered);
  const int before = forks_seen.load();
  fs::path out = dir_ / "out";
  auto r = tavra::platform::start_detached("sh", {"-c", "echo started > \"$0\"; touch \"$0.done\"", out.string()});
  ASSERT_TRUE(r) << r.error().message;
  EXPECT_EQ(wait_for_file(out), "started\n");
  EXPECT_EQ(forks_seen.load(), before);
  expect_no_child_left();
}

// The program gets its three standard streams and nothing else of this process: not a file
// that some library here opened without close-on-exec (the window host's web engine does).
TEST_F(DetachedProcess, TheProgramInheritsOnlyItsStandardStreams) {
  const int stray = ::open("/dev/null", O_RDONLY);
  ASSERT_GE(stray, 3);
  int stray_pipe[2];
  ASSERT_EQ(::pipe(stray_pipe), 0);
  fs::path out = dir_ / "out";
  // The shell's own descriptors, listed by a child of it while it runs.
  auto r = tavra::platform::start_detached(
      "sh", {"-c", "ls /proc/$$/fd | tr '\\n' ' ' > \"$0\"; touch \"$0.done\"", out.string()});
  ::close(stray);
  ::close(stray_pipe[0]);
  ::close(stray_pipe[1]);
  ASSERT_TRUE(r) << r.error().message;
  EXPECT_EQ(wait_for_file(out), "0 1 2 ");
  expect_no_child_left();
}

TEST_F(DetachedProcess, TheProgramLeadsASessionOfItsOwn) {
  fs::path out = dir_ / "out";
  // Fields 1 and 6 of its stat line: its process id and its session's.
  auto r = tavra::platform::start_detached(
      "sh", {"-c", "set -- $(cat /proc/$$/stat); echo \"$1 $6\" > \"$0\"; touch \"$0.done\"", out.string()});
  ASSERT_TRUE(r) << r.error().message;
  std::istringstream ids(wait_for_file(out));
  std::string pid, session;
  ids >> pid >> session;
  EXPECT_FALSE(pid.empty());
  EXPECT_EQ(session, pid);
  EXPECT_NE(session, std::to_string(::getsid(0)));
  expect_no_child_left();
}

TEST_F(DetachedProcess, StartFailuresAreTheSystemsText) {
  fs::path not_executable = dir_ / "plain-file";
  std::ofstream(not_executable) << "#!/bin/sh\n";
  fs::path no_format = dir_ / "no-format";
  std::ofstream(no_format) << "\x7f" "ELF but not really";
  fs::permissions(no_format, fs::perms::owner_all);
  struct Case {
    std::string program;
    std::string message;
  };
  const Case cases[] = {
      {"tavra-no-such-program", "No such file or directory (os error 2)"},
      {(dir_ / "missing").string(), "No such file or directory (os error 2)"},
      {not_executable.string(), "Permission denied (os error 13)"},
      {no_format.string(), "Exec format error (os error 8)"},  // found, refused by exec itself
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.program);
    auto r = tavra::platform::start_detached(c.program, {});
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().message, c.message);
    expect_no_child_left();
  }
}

TEST_F(DetachedProcess, OpenFolderHandsThePathToXdgOpenAsOneArgument) {
  fs::path bin = dir_ / "bin";
  fs::create_directory(bin);
  fs::path record = dir_ / "record";
  {
    std::ofstream script(bin / "xdg-open");
    script << "#!/bin/sh\nprintf '%s:%s' \"$#\" \"$1\" > '" << record.string() << "'\ntouch '" << record.string()
           << ".done'\n";
  }
  fs::permissions(bin / "xdg-open", fs::perms::owner_all);
  tavra::testing::ScopedEnv path("PATH", bin.string() + ":/usr/bin:/bin");

  fs::path folder = dir_ / "my builds" / "game; rm -rf x";
  auto r = tavra::platform::open_folder(folder);
  ASSERT_TRUE(r) << r.error().message;
  expect_no_child_left();
  EXPECT_EQ(wait_for_file(record), "1:" + folder.string());
  EXPECT_TRUE(tavra::platform::folder_shown(*r));
}

// The program's end is learnt without it being our child: the report carries its wait status
// once it ends, and the program itself still sees only its standard streams.
TEST_F(DetachedProcess, AReportedProgramsEndArrivesOnItsReport) {
  struct Case {
    std::string script;
    bool exited;
    int code;  // exit status, or the signal that ended it
  };
  const Case cases[] = {
      {"exit 0", true, 0},
      {"exit 3", true, 3},
      {"ls /proc/$$/fd | tr -d '\\n' | grep -qx 012 || exit 9; sleep 0.2; exit 4", true, 4},
      {"kill -TERM $$", false, SIGTERM},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.script);
    auto end = tavra::platform::start_detached_reporting("sh", {"-c", c.script});
    ASSERT_TRUE(end) << end.error().message;
    expect_no_child_left();
    auto status = tavra::platform::wait_detached_end(*end);
    ASSERT_TRUE(status) << status.error().message;
    EXPECT_EQ(WIFEXITED(*status), c.exited);
    EXPECT_EQ(c.exited ? WEXITSTATUS(*status) : WTERMSIG(*status), c.code);
    expect_no_child_left();
  }
  auto missing = tavra::platform::start_detached_reporting("tavra-no-such-program", {});
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().message, "No such file or directory (os error 2)");
  expect_no_child_left();
}

TEST_F(DetachedProcess, AFileManagerThatDoesNotAnswerIsReported) {
  fs::path bin = dir_ / "bin";
  fs::create_directory(bin);
  std::ofstream(bin / "xdg-open") << "#!/bin/sh\nexit 3\n";
  fs::permissions(bin / "xdg-open", fs::perms::owner_all);
  tavra::testing::ScopedEnv path("PATH", bin.string() + ":/usr/bin:/bin");

  auto end = tavra::platform::open_folder(dir_);
  ASSERT_TRUE(end) << end.error().message;
  auto shown = tavra::platform::folder_shown(*end);
  ASSERT_FALSE(shown);
  EXPECT_EQ(shown.error().message, "xdg-open exited with status 3");
  expect_no_child_left();
}

}  // namespace
