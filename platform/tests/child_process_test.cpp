#include "tavra/platform/child_process.hpp"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>

namespace {

using tavra::platform::run_process;

TEST(RunProcess, PassesEachArgumentUntouchedWithoutAShell) {
  auto r = run_process("printf", {"[%s]", "a b", "", "$HOME;x", "*", "'q'\"", "line\nbreak"});
  ASSERT_TRUE(r) << r.error().message;
  EXPECT_EQ(r->exit_code, 0);
  EXPECT_EQ(r->standard_output, "[a b][][$HOME;x][*]['q'\"][line\nbreak]");
  EXPECT_EQ(r->standard_error, "");
}

TEST(RunProcess, ReturnsTheExitCodeAndKeepsTheStreamsApart) {
  struct Case {
    const char* script;
    int code;
  };
  const Case cases[] = {
      {"echo out; echo err >&2; exit 0", 0},
      {"echo out; echo err >&2; exit 7", 7},
      {"echo out; echo err >&2; kill -TERM $$", 128 + 15},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.script);
    auto r = run_process("sh", {"-c", c.script});
    ASSERT_TRUE(r) << r.error().message;
    EXPECT_EQ(r->exit_code, c.code);
    EXPECT_EQ(r->standard_output, "out\n");
    EXPECT_EQ(r->standard_error, "err\n");
  }
}

TEST(RunProcess, EnvironmentEntriesReplaceInheritedOnesAndStayOutOfTheArguments) {
  ::setenv("TAVRA_CHILD_A", "inherited", 1);
  ::setenv("TAVRA_CHILD_AB", "kept", 1);
  tavra::platform::ProcessOptions options;
  options.environment = {"TAVRA_CHILD_A=given", "TAVRA_CHILD_NEW=secret"};
  auto r = run_process("sh", {"-c", "printf '%s|%s|%s|%s' \"$TAVRA_CHILD_A\" \"$TAVRA_CHILD_AB\" \"$TAVRA_CHILD_NEW\" \"$*\"", "sh"},
                       options);
  ::unsetenv("TAVRA_CHILD_A");
  ::unsetenv("TAVRA_CHILD_AB");
  ASSERT_TRUE(r) << r.error().message;
  EXPECT_EQ(r->standard_output, "given|kept|secret|");
}

TEST(RunProcess, StandardInputIsTheNullDevice) {
  auto r = run_process("sh", {"-c", "readlink /proc/self/fd/0; cat"});
  ASSERT_TRUE(r) << r.error().message;
  EXPECT_EQ(r->standard_output, "/dev/null\n");
}

// Files that libraries of this process opened without close-on-exec stay here: the helper
// gets its three standard streams only.
TEST(RunProcess, TheChildInheritsOnlyItsStandardStreams) {
  const int stray = ::open("/dev/null", O_RDONLY);
  ASSERT_GE(stray, 3);
  auto r = run_process("sh", {"-c", "ls /proc/$$/fd | tr '\\n' ' '"});
  ::close(stray);
  ASSERT_TRUE(r) << r.error().message;
  EXPECT_EQ(r->standard_output, "0 1 2 ");
}

// A reader that waits for standard output to end before it looks at standard error
// deadlocks here: the child blocks on the full error pipe first.
TEST(RunProcess, DrainsSeveralMebibytesOnBothStreams) {
  constexpr std::size_t kSize = 6u << 20;
  const std::string n = std::to_string(kSize);
  auto r = run_process("sh", {"-c", "head -c " + n + " /dev/zero | tr '\\0' e >&2; head -c " + n +
                                        " /dev/zero | tr '\\0' o; head -c 1000 /dev/zero | tr '\\0' E >&2"});
  ASSERT_TRUE(r) << r.error().message;
  EXPECT_EQ(r->exit_code, 0);
  ASSERT_EQ(r->standard_output.size(), kSize);
  ASSERT_EQ(r->standard_error.size(), kSize + 1000);
  EXPECT_EQ(std::count(r->standard_output.begin(), r->standard_output.end(), 'o'), static_cast<long>(kSize));
  EXPECT_EQ(std::count(r->standard_error.begin(), r->standard_error.end(), 'e'), static_cast<long>(kSize));
  EXPECT_EQ(r->standard_error.substr(kSize), std::string(1000, 'E'));
}

TEST(RunProcess, StartFailureIsTheSystemsText) {
  auto r = run_process("tavra-no-such-program", {});
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().kind, tavra::ErrorKind::not_found);
  EXPECT_EQ(r.error().message, "No such file or directory (os error 2)");
}

TEST(RunProcess, ARunWithinItsTimeLimitIsAnOrdinaryResult) {
  tavra::platform::ProcessOptions options;
  options.time_limit = std::chrono::seconds(60);
  auto r = run_process("sh", {"-c", "echo out; echo err >&2; exit 3"}, options);
  ASSERT_TRUE(r) << r.error().message;
  EXPECT_EQ(r->exit_code, 3);
  EXPECT_EQ(r->standard_output, "out\n");
  EXPECT_EQ(r->standard_error, "err\n");
}

// The time limit must end the run whether the child still holds its streams open or has
// closed them and merely lingers, and it must take the helpers the child started with it.
TEST(RunProcess, TimeLimitKillsTheChildsWholeProcessGroup) {
  const char* scripts[] = {
      "sleep 1000 & echo started; wait",
      "exec >&- 2>&-; sleep 1000 & wait",
  };
  for (const char* script : scripts) {
    SCOPED_TRACE(script);
    // A pipe whose write end every process of the run inherits: reading it to its end waits
    // until each of them has died, with no clock involved.
    int witness[2];
    ASSERT_EQ(::pipe(witness), 0);
    ::fcntl(witness[0], F_SETFD, FD_CLOEXEC);
    tavra::platform::ProcessOptions options;
    options.time_limit = std::chrono::milliseconds(300);
    auto r = run_process("sh", {"-c", script}, options);
    ::close(witness[1]);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().kind, tavra::ErrorKind::timed_out);
    EXPECT_EQ(r.error().message, "no answer within 300 ms");
    char byte;
    EXPECT_EQ(::read(witness[0], &byte, 1), 0);
    ::close(witness[0]);
  }
}

// What is kept of each stream stops at the cap: up to it a run is ordinary, one byte past it
// fails with the stream named, and a child that prints without end is ended with the helpers
// it started instead of filling the memory.
TEST(RunProcess, OutputLimitEndsARunThatPrintsTooMuch) {
  struct Case {
    std::string script;
    std::string error;  // empty: an ordinary result
  };
  const Case cases[] = {
      {"head -c 1000 /dev/zero; head -c 1000 /dev/zero >&2", ""},
      {"head -c 1001 /dev/zero", "standard output longer than 1000 bytes"},
      {"head -c 1001 /dev/zero >&2", "standard error longer than 1000 bytes"},
      {"sleep 1000 & yes", "standard output longer than 1000 bytes"},
      {"exec 1>&-; sleep 1000 & yes >&2", "standard error longer than 1000 bytes"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.script);
    int witness[2];
    ASSERT_EQ(::pipe(witness), 0);
    ::fcntl(witness[0], F_SETFD, FD_CLOEXEC);
    tavra::platform::ProcessOptions options;
    options.output_limit = 1000;
    auto r = run_process("sh", {"-c", c.script}, options);
    ::close(witness[1]);
    if (c.error.empty()) {
      ASSERT_TRUE(r) << r.error().message;
      EXPECT_EQ(r->standard_output.size(), 1000u);
      EXPECT_EQ(r->standard_error.size(), 1000u);
    } else {
      ASSERT_FALSE(r);
      EXPECT_EQ(r.error().kind, tavra::ErrorKind::invalid_data);
      EXPECT_EQ(r.error().message, c.error);
    }
    // Every process of the run has died: the witness pipe has no writer left.
    char byte;
    EXPECT_EQ(::read(witness[0], &byte, 1), 0);
    ::close(witness[0]);
  }
}

}  // namespace
