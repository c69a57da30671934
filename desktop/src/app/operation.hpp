#pragma once
// The one long operation (fetch, stage or publish) at a time: claiming and freeing the slot,
// the progress thread that sends "op-progress", and the operation's cancel flag.
//
//   asio::awaitable<CommandResult> stage(CommandContext context, std::string directory) {
//     auto session = copy_session(context.state);
//     if (!session) co_return tl::unexpected(std::move(session.error()));
//     auto job = [dir = std::move(directory), s = std::move(*session)](std::shared_ptr<OpHandle> op,
//                                                                       std::shared_ptr<PhaseCell>) {
//       return stage_job(dir, s.server, s.token, *op);   // tl::expected<StageResult, CommandFailure>
//     };
//     auto staged = co_await run_operation(context.runtime, std::move(context.app), context.state,
//                                          std::string("chunk"), std::move(job));
//     if (!staged) co_return tl::unexpected(std::move(staged.error()));
//     co_return json::write_compact(*staged);
//   }
//
// The application handle is shared because the progress thread keeps its own copy and may
// outlive the command by one tick.
//
// Thread-safety: run_operation may be started from any number of tasks at once; the slot lets
// one through. The OpHandle's counters and the flags are atomics; the phase cell is a mutex.

#include <atomic>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <tuple>
#include <type_traits>
#include <utility>

#include <asio/awaitable.hpp>
#include <tl/expected.hpp>

#include "app/app_handle.hpp"
#include "app/app_state.hpp"
#include "app/poison_mutex.hpp"
#include "app/runtime.hpp"
#include "tavra/json.hpp"
#include "tavra/op_handle.hpp"

namespace tavra::desktop {

inline constexpr std::string_view another_operation_running = "another operation is already running";

// The current phase label of a running operation ("download", "install", "chunk", "upload",
// then "publish" once a publish has passed its point of no return).
// Only the job changes it; a poisoned cell makes the progress thread report the initial label.
using PhaseCell = PoisonMutex<std::string>;

// The payload of "op-progress", written compactly as {"phase","done","total"}.
struct OpProgress {
  std::string phase;
  std::uint64_t done = 0;
  std::uint64_t total = 0;
};

// What the progress thread owns; it shares the flag, the cell and the handle with the
// operation.
struct ProgressTicker {
  std::shared_ptr<AppHandle> app;
  std::shared_ptr<std::atomic<bool>> running;
  std::shared_ptr<PhaseCell> phase;
  std::string initial_phase;
  std::shared_ptr<OpHandle> op;
};

// The body of the progress thread: while the running flag is set, emits "op-progress" with the
// phase label and the done and total counts, then sleeps 150 ms. Sends no final event; drops
// the ticker and returns once it sees the flag cleared. A failed emit is ignored.
void progress_ticker(ProgressTicker ticker);

namespace detail {

// One operation's shared parts; once claimed, its destruction clears the running flag and frees
// the slot (leaving a poisoned slot as it is). Not thread-safe; owned by one task.
class RunningOperation {
 public:
  RunningOperation(AppState& state, std::shared_ptr<OpHandle> op, std::shared_ptr<PhaseCell> phase,
                   std::shared_ptr<std::atomic<bool>> running);
  ~RunningOperation();
  RunningOperation(const RunningOperation&) = delete;
  RunningOperation& operator=(const RunningOperation&) = delete;

  const std::shared_ptr<OpHandle>& op() const { return op_; }
  const std::shared_ptr<PhaseCell>& phase() const { return phase_; }
  void mark_claimed() { claimed_ = true; }

 private:
  AppState& state_;
  std::shared_ptr<OpHandle> op_;
  std::shared_ptr<PhaseCell> phase_;
  std::shared_ptr<std::atomic<bool>> running_;
  bool claimed_ = false;
};

// Steps before the job: a fresh handle claims the slot, the phase cell and the running flag are
// made and the progress thread starts. Fails with "operation lock poisoned", "another operation
// is already running", or "could not start the progress thread: {what}" (the slot freed again).
tl::expected<std::unique_ptr<RunningOperation>, std::string> begin_operation(std::shared_ptr<AppHandle> app,
                                                                             AppState& state,
                                                                             std::string initial_phase);

}  // namespace detail

// Runs one long operation: claims the slot with a fresh OpHandle, starts the progress thread,
// runs job(op, phase) on the blocking pool while the calling task waits without holding a
// worker, then clears the running flag and frees the slot, whatever the outcome; only then
// does it return. The caller holds no session lock across it.
// `job`: (std::shared_ptr<OpHandle>, std::shared_ptr<PhaseCell>) -> tl::expected<T, E>, E made
// from a text (std::string or CommandFailure).
// Fails with "operation lock poisoned", "another operation is already running", the job's
// error, or the runtime's text for a job that threw.
template <class Job>
auto run_operation(Runtime& rt, std::shared_ptr<AppHandle> app, AppState& state, std::string initial_phase, Job job)
    -> asio::awaitable<std::invoke_result_t<Job&, std::shared_ptr<OpHandle>, std::shared_ptr<PhaseCell>>> {
  using R = std::invoke_result_t<Job&, std::shared_ptr<OpHandle>, std::shared_ptr<PhaseCell>>;
  auto begun = detail::begin_operation(std::move(app), state, std::move(initial_phase));
  if (!begun) co_return R(tl::unexpect, std::move(begun.error()));
  std::unique_ptr<detail::RunningOperation> running = std::move(*begun);
  auto bound = [job = std::move(job), op = running->op(), phase = running->phase()]() mutable { return job(op, phase); };
  R result = co_await rt.run_blocking(std::move(bound));
  running.reset();
  co_return result;
}

}  // namespace tavra::desktop

template <>
struct tavra::json::Record<tavra::desktop::OpProgress> {
  using T = tavra::desktop::OpProgress;
  static constexpr std::string_view name = "OpProgress";
  static constexpr auto fields =
      std::make_tuple(field("phase", &T::phase), field("done", &T::done), field("total", &T::total));
};
