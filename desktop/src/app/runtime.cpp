/*
 * Turns an escaped exception into error text, spawns command tasks on the worker pool with a
 * callback that always receives a CommandResult, and lets a plain thread block on a task through a
 * promise and future pair.
 */
#include "app/runtime.hpp"

#include <future>

namespace tavra::desktop {

std::string describe_failure(std::exception_ptr failure) noexcept {
  try {
    try {
      // A null failure skips the rethrow and falls through to the unknown-error text, as does any
      // exception not derived from std::exception.
      if (failure) std::rethrow_exception(failure);
    } catch (const std::exception& e) {
      return std::string("background task failed: ") + e.what();
    } catch (...) {
    }
    return "background task failed: unknown error";
  } catch (...) {
    // Out of memory while building the text.
    return {};
  }
}

Runtime::Runtime() : Runtime(Sizes{}) {}

Runtime::Runtime(Sizes sizes) : workers_(sizes.workers), blocking_(sizes.blocking) {}

Runtime::~Runtime() {
  // Both pools are stopped before either is joined, and the blocking pool is joined first, so
  // running jobs finish before the workers are waited on.
  workers_.stop();
  blocking_.stop();
  blocking_.join();
  workers_.join();
}

void Runtime::start(asio::awaitable<CommandResult> task, std::function<void(CommandResult)> done) {
  asio::co_spawn(workers_, std::move(task), [done = std::move(done)](std::exception_ptr failure, CommandResult result) {
    if (failure) result = CommandResult(tl::unexpect, describe_failure(failure));
    try {
      done(std::move(result));
    } catch (...) {
      // A throwing callback must not take a worker down.
    }
  });
}

CommandResult run_and_wait(Runtime& rt, asio::awaitable<CommandResult> task) {
  std::promise<CommandResult> answer;
  auto future = answer.get_future();
  rt.start(std::move(task), [&answer](CommandResult r) { answer.set_value(std::move(r)); });
  return future.get();
}

}  // namespace tavra::desktop
