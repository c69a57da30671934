// The operation slot: claim and release, progress events, cancellation and poison marks.

#include "app/operation.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <latch>
#include <stdexcept>
#include <thread>
#include <vector>

#include "recording_app_handle.hpp"

namespace tavra::desktop {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;
using testing::RecordedEvent;
using testing::RecordingAppHandle;
using Text = tl::expected<std::string, std::string>;
using Job = std::function<Text(std::shared_ptr<OpHandle>, std::shared_ptr<PhaseCell>)>;

// Builds the error side of a job's Text with the message moved in, so a job lambda can return it
// directly.
tl::unexpected<std::string> fail(std::string text) { return tl::unexpected(std::move(text)); }

// Wraps run_operation in a coroutine of its own so tests can hand it to rt.start or run_and_wait;
// phase is the label events carry until the job changes it.
asio::awaitable<CommandResult> operation_command(Runtime& rt, std::shared_ptr<AppHandle> app, AppState& state,
                                                 std::string phase, Job job) {
  co_return co_await run_operation(rt, std::move(app), state, std::move(phase), std::move(job));
}

// Produces the exact payload of an op-progress event, so tests match recorded events by string
// equality with the same compact JSON writer.
std::string progress(std::string_view phase, std::uint64_t done, std::uint64_t total) {
  return json::write_compact(OpProgress{std::string(phase), done, total});
}

// Sets the mark by leaving a holder's scope with an exception.
template <class T>
void poison(PoisonMutex<T>& mutex) {
  // The exception is caught right here, so the only trace left is whatever the guard marks while
  // unwinding, and the caller goes on normally.
  try {
    auto guard = mutex.lock();
    throw std::runtime_error("holder failed");
  } catch (const std::runtime_error&) {
  }
}

// Each test drives run_operation through one runtime, one AppState holding the slot and a handle
// that records every event it is sent.
class OperationTest : public ::testing::Test {
 protected:
  // Blocks the test thread until the command answers; the default phase label is "chunk".
  CommandResult run(Job job, std::string phase = "chunk") {
    return run_and_wait(rt_, operation_command(rt_, app_, state_, std::move(phase), std::move(job)));
  }
  // The progress thread has ended once it has dropped its copy of the handle.
  void TearDown() override { EXPECT_TRUE(testing::wait_until_sole_owner(app_)); }

  // One worker count and one blocking-pool size, in the order the runtime tests use: four workers,
  // twenty blocking threads.
  Runtime rt_{Runtime::Sizes{4, 20}};
  AppState state_;
  // Held as a shared_ptr so tear-down can tell from the use count that the progress thread let go.
  std::shared_ptr<RecordingAppHandle> app_ = std::make_shared<RecordingAppHandle>();
};

TEST_F(OperationTest, EventsCarryThePhaseAndCountsAndTheSlotIsFreedAfterwards) {
  auto answer = run([&](std::shared_ptr<OpHandle> op, std::shared_ptr<PhaseCell> phase) -> Text {
    // The first event leaves at once, with the fresh handle's counts.
    if (!app_->wait_for_event("op-progress", progress("download", 0, 0))) return fail("no first event");
    // While the job runs on its blocking thread, the slot reads as claimed.
    if (operation_running(state_) != tl::expected<bool, std::string>(true)) return fail("slot not held");
    // start_phase sets the total and advance adds to the done count; the next tick carries 250 of
    // 1000.
    op->start_phase(1000);
    op->advance(250);
    if (!app_->wait_for_event("op-progress", progress("download", 250, 1000))) return fail("no counts");
    // The label is changed through the cell's lock; the following event shows "install" with the
    // counts unchanged.
    if (auto label = phase->lock()) *label = "install";
    if (!app_->wait_for_event("op-progress", progress("install", 250, 1000))) return fail("no new phase");
    return "fetched";
  }, "download");
  EXPECT_EQ(answer, CommandResult("fetched"));
  // The slot is released once the answer is back, so the state reads as not running.
  EXPECT_EQ(operation_running(state_), (tl::expected<bool, std::string>(false)));
  for (const auto& e : app_->events()) EXPECT_EQ(e.name, "op-progress");
}

// Bounds that hold on any machine, however loaded: they follow from the ticker's order of
// emit-then-sleep, not from how quickly threads get scheduled.
TEST_F(OperationTest, ProgressCadence) {
  Clock::time_point job_end;
  const auto start = Clock::now();
  std::promise<Clock::time_point> answered;
  rt_.start(operation_command(rt_, app_, state_, "upload",
                              [&](std::shared_ptr<OpHandle>, std::shared_ptr<PhaseCell>) -> Text {
                                std::this_thread::sleep_for(500ms);
                                job_end = Clock::now();
                                return "published";
                              }),
            [&](CommandResult r) {
              EXPECT_EQ(r, CommandResult("published"));
              answered.set_value(Clock::now());
            });
  const auto answer_at = answered.get_future().get();
  ASSERT_TRUE(testing::wait_until_sole_owner(app_));

  const auto events = app_->events();
  ASSERT_FALSE(events.empty());
  // The ticker emits before its first sleep, so an event exists before the 500 ms job ends.
  EXPECT_LT(events.front().at, job_end);
  // Sleep follows each emit, so consecutive events are never closer than the 150 ms tick.
  for (std::size_t i = 1; i < events.size(); ++i) EXPECT_GE(events[i].at - events[i - 1].at, 150ms) << i;
  // Upper bound from elapsed ticks: for example 620 ms between start and answer gives 4 ticks, so
  // at most 6 events.
  const auto ticks = (answer_at - start) / 150ms;
  EXPECT_LE(events.size(), static_cast<std::size_t>(ticks) + 2);
  std::size_t after_answer = 0;
  for (const auto& e : events) after_answer += e.at > answer_at ? 1 : 0;
  // At most one event may slip out after the answer, the one the ticker was emitting as the job
  // ended.
  EXPECT_LE(after_answer, 1u);
  // The job never advances counts or renames the phase, so every payload is "upload" at 0 of 0.
  for (const auto& e : events) EXPECT_EQ(e.payload, progress("upload", 0, 0));
}

TEST_F(OperationTest, OnlyOneOf16ConcurrentStartsClaimsTheSlot) {
  constexpr int starts = 16;
  std::promise<void> release;
  auto released = release.get_future().share();
  std::vector<std::promise<CommandResult>> answers(starts);
  std::latch go(starts);
  std::vector<std::thread> starters;
  for (int i = 0; i < starts; ++i) {
    starters.emplace_back([&, i] {
      // Every starter waits here, so all 16 start calls race for the slot together.
      go.arrive_and_wait();
      rt_.start(operation_command(rt_, app_, state_, "chunk",
                                  [released, i](std::shared_ptr<OpHandle>, std::shared_ptr<PhaseCell>) -> Text {
                                    // The winning job blocks until release, keeping the slot
                                    // claimed while the losers answer.
                                    released.wait();
                                    return std::to_string(i);
                                  }),
                [&answers, i](CommandResult r) { answers[i].set_value(std::move(r)); });
    });
  }
  for (auto& t : starters) t.join();

  // The winner's job waits until every other start has answered, so the others all met a
  // claimed slot.
  std::vector<std::future<CommandResult>> pending;
  for (auto& a : answers) pending.push_back(a.get_future());
  int refused = 0;
  int winner = -1;
  std::vector<bool> done(starts, false);
  // Polls each unanswered future in 10 ms waits until 15 refusals are in; the one left unanswered
  // is the winner.
  while (refused < starts - 1) {
    for (int i = 0; i < starts; ++i) {
      if (done[i] || pending[i].wait_for(10ms) != std::future_status::ready) continue;
      done[i] = true;
      EXPECT_EQ(pending[i].get(), CommandResult(tl::unexpect, std::string(another_operation_running)));
      ++refused;
    }
  }
  // With the winner still blocked, the slot remains claimed.
  EXPECT_EQ(operation_running(state_), (tl::expected<bool, std::string>(true)));
  release.set_value();
  // Only the start that was never refused is awaited, and it returns its own index.
  for (int i = 0; i < starts; ++i) {
    if (done[i]) continue;
    winner = i;
    EXPECT_EQ(pending[i].get(), CommandResult(std::to_string(i)));
  }
  EXPECT_GE(winner, 0);
  // One progress thread only: its events never come closer than a tick.
  const auto events = app_->events();
  // Overlapping progress threads would show events closer than 150 ms.
  for (std::size_t i = 1; i < events.size(); ++i) EXPECT_GE(events[i].at - events[i - 1].at, 150ms) << i;
  EXPECT_EQ(operation_running(state_), (tl::expected<bool, std::string>(false)));
}

TEST_F(OperationTest, CancelReachesOnlyTheOperationRegisteredAtThatMoment) {
  // Nothing running: accepted, changes nothing.
  EXPECT_TRUE(cancel_operation(state_));
  auto report_cancel = [](std::shared_ptr<OpHandle> op, std::shared_ptr<PhaseCell>) -> Text {
    return op->cancelled() ? Text(tl::unexpect, "operation cancelled") : Text("finished");
  };
  EXPECT_EQ(run(report_cancel), CommandResult("finished"));

  std::promise<void> cancelled;
  std::shared_ptr<OpHandle> first_handle;
  EXPECT_EQ(run([&](std::shared_ptr<OpHandle> op, std::shared_ptr<PhaseCell> cell) -> Text {
              first_handle = op;
              // Cancelling from inside the job reaches the handle registered at that moment, which
              // the job then sees.
              EXPECT_TRUE(cancel_operation(state_));
              return report_cancel(op, cell);
            }),
            CommandResult(tl::unexpect, "operation cancelled"));
  // The flag stays set on the old handle after its operation has ended.
  EXPECT_TRUE(first_handle->cancelled());

  // The next operation gets a fresh, uncancelled handle.
  EXPECT_EQ(run([&](std::shared_ptr<OpHandle> op, std::shared_ptr<PhaseCell> cell) -> Text {
              // A new handle per run, so an earlier cancel cannot leak into this one.
              EXPECT_NE(op, first_handle);
              return report_cancel(op, cell);
            }),
            CommandResult("finished"));
}

TEST_F(OperationTest, FailedJobsFreeTheSlot) {
  // A returned error passes through as it is; a thrown exception becomes text prefixed "background
  // task failed: ".
  const std::vector<std::pair<Job, CommandResult>> cases = {
      {[](std::shared_ptr<OpHandle>, std::shared_ptr<PhaseCell>) -> Text { return fail("server unreachable"); },
       CommandResult(tl::unexpect, "server unreachable")},
      {[](std::shared_ptr<OpHandle>, std::shared_ptr<PhaseCell>) -> Text { throw std::runtime_error("bad chunk"); },
       CommandResult(tl::unexpect, "background task failed: bad chunk")},
  };
  for (const auto& [job, expected] : cases) {
    EXPECT_EQ(run(job), expected);
    EXPECT_EQ(operation_running(state_), (tl::expected<bool, std::string>(false)));
    // A following job succeeding proves the failed one released the slot.
    EXPECT_EQ(run([](std::shared_ptr<OpHandle>, std::shared_ptr<PhaseCell>) -> Text { return "next"; }),
              CommandResult("next"));
  }
}

TEST_F(OperationTest, PoisonedSlotRefusesEveryStartWithoutAThread) {
  // Poisoned before any start, so the claim itself fails.
  poison(state_.op);
  bool ran = false;
  EXPECT_EQ(run([&](std::shared_ptr<OpHandle>, std::shared_ptr<PhaseCell>) -> Text {
              ran = true;
              return "ran";
            }),
            CommandResult(tl::unexpect, std::string(operation_lock_poisoned)));
  EXPECT_FALSE(ran);
  // A use count of one shows no progress thread copied the handle.
  EXPECT_EQ(app_.use_count(), 1);  // no progress thread took a copy
  EXPECT_TRUE(app_->events().empty());
  // Cancel and the running query both report the poisoned lock as text instead of a value.
  EXPECT_EQ(cancel_operation(state_).error(), "operation lock poisoned");
  EXPECT_EQ(operation_running(state_), (tl::expected<bool, std::string>(tl::unexpect, "operation lock poisoned")));
}

TEST_F(OperationTest, SlotPoisonedDuringTheJobKeepsTheJobsResult) {
  EXPECT_EQ(run([&](std::shared_ptr<OpHandle>, std::shared_ptr<PhaseCell>) -> Text {
              // Poisoning mid-job does not replace the job's answer, but the next start is
              // refused.
              poison(state_.op);
              return "kept";
            }),
            CommandResult("kept"));
  EXPECT_EQ(run([](std::shared_ptr<OpHandle>, std::shared_ptr<PhaseCell>) -> Text { return "never"; }),
            CommandResult(tl::unexpect, std::string(operation_lock_poisoned)));
}

TEST_F(OperationTest, PoisonedPhaseCellReportsTheInitialLabel) {
  EXPECT_EQ(run([&](std::shared_ptr<OpHandle>, std::shared_ptr<PhaseCell> phase) -> Text {
              // Renaming works while the cell is healthy; the install event confirms the ticker
              // saw it.
              if (auto label = phase->lock()) *label = "install";
              if (!app_->wait_for_event("op-progress", progress("install", 0, 0))) return fail("no install");
              poison(*phase);
              // A fetch skips its switch once the cell is poisoned.
              if (phase->lock()) return fail("poisoned cell locked");
              const auto seen = app_->events().size();
              // Waits for an event newer than those already seen whose payload falls back to the
              // initial "download" label.
              if (!app_->wait_until([&](const std::vector<RecordedEvent>& events) {
                    return events.size() > seen && events.back().payload == progress("download", 0, 0);
                  }))
                return fail("no fallback label");
              return "ok";
            }, "download"),
            CommandResult("ok"));
}

}  // namespace
}  // namespace tavra::desktop
