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

TEST(RunProcess, StandardInputIsTheNullDevice) {
  auto r = run_process("sh", {"-c", "readlink /proc/self/fd/0; cat"});
  ASSERT_TRUE(r) << r.error().message;
  EXPECT_EQ(r->standard_output, "/dev/null\n");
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

}  // namespace
