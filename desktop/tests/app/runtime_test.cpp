// The async runtime: results of jobs and commands, failures turned into text, and a waiting
// task holding no worker.

#include "app/runtime.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <future>
#include <latch>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

namespace tavra::desktop {
namespace {

using Text = tl::expected<std::string, std::string>;

asio::awaitable<CommandResult> await_job(Runtime& rt, std::function<Text()> job) {
  Text r = co_await rt.run_blocking(std::move(job));
  if (!r) co_return tl::unexpected("job: " + r.error());
  co_return "\"" + *r + "\"";
}

TEST(AsyncRuntime, CommandGetsTheJobsValueOrErrorAndExceptionsBecomeText) {
  Runtime rt(Runtime::Sizes{2, 2});
  struct Case {
    const char* what;
    std::function<Text()> job;
    CommandResult expected;
  };
  const std::vector<Case> cases = {
      {"value", [] { return Text("ok"); }, CommandResult("\"ok\"")},
      {"error", [] { return Text(tl::unexpect, "no such build"); }, CommandResult(tl::unexpect, "job: no such build")},
      {"std exception", []() -> Text { throw std::runtime_error("disk on fire"); },
       CommandResult(tl::unexpect, "job: background task failed: disk on fire")},
      {"other exception", []() -> Text { throw 42; },
       CommandResult(tl::unexpect, "job: background task failed: unknown error")},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(run_and_wait(rt, await_job(rt, c.job)), c.expected) << c.what;
  }
}

asio::awaitable<CommandResult> throwing_command() {
  throw std::logic_error("bad state");
  co_return "never";
}

TEST(AsyncRuntime, CommandThatThrowsAnswersAnErrorAndTheRuntimeKeepsWorking) {
  Runtime rt(Runtime::Sizes{1, 1});
  EXPECT_EQ(run_and_wait(rt, throwing_command()), CommandResult(tl::unexpect, "background task failed: bad state"));
  // A callback that throws does not take the only worker down.
  std::promise<void> called;
  rt.start(await_job(rt, [] { return Text("x"); }), [&](CommandResult) {
    called.set_value();
    throw std::runtime_error("callback");
  });
  called.get_future().wait();
  EXPECT_EQ(run_and_wait(rt, await_job(rt, [] { return Text("still"); })), CommandResult("\"still\""));
}

// With a single worker, a task waiting for a long job leaves the worker free for others, and
// as many jobs run at once as the blocking pool has threads.
TEST(AsyncRuntime, WaitingForAJobHoldsNoWorker) {
  constexpr int jobs = 6;
  Runtime rt(Runtime::Sizes{1, jobs});
  std::latch all_jobs_running(jobs);
  std::vector<std::future<CommandResult>> answers;
  std::vector<std::promise<CommandResult>> promises(jobs);
  for (int i = 0; i < jobs; ++i) {
    answers.push_back(promises[i].get_future());
    rt.start(await_job(rt,
                       [&all_jobs_running, i] {
                         // Returns only once every job has started: they all run together.
                         all_jobs_running.arrive_and_wait();
                         return Text(std::to_string(i));
                       }),
             [&promises, i](CommandResult r) { promises[i].set_value(std::move(r)); });
  }
  for (int i = 0; i < jobs; ++i) EXPECT_EQ(answers[i].get(), CommandResult("\"" + std::to_string(i) + "\""));
}

TEST(AsyncRuntime, QuickCommandAnswersWhileAnotherWaitsForItsJob) {
  Runtime rt(Runtime::Sizes{1, 2});
  std::promise<void> release;
  auto released = release.get_future().share();
  std::promise<CommandResult> slow_answer;
  rt.start(await_job(rt,
                     [released] {
                       released.wait();
                       return Text("slow");
                     }),
           [&](CommandResult r) { slow_answer.set_value(std::move(r)); });
  EXPECT_EQ(run_and_wait(rt, await_job(rt, [] { return Text("quick"); })), CommandResult("\"quick\""));
  release.set_value();
  EXPECT_EQ(slow_answer.get_future().get(), CommandResult("\"slow\""));
}

}  // namespace
}  // namespace tavra::desktop
