#pragma once
// The async runtime of the command layer: a pool of async workers that run command tasks
// (C++20 coroutines on standalone Asio), and a separate blocking pool that runs jobs (disk,
// network, child processes). A task that awaits its job is suspended, so it holds no worker.
//
// A command is a coroutine that gets its CommandContext (the runtime, the state, the app
// handle) first and its arguments after it, all by value (references would dangle once the
// caller's scope ends; what the context refers to outlives every task):
//
//   asio::awaitable<CommandResult> list_games(CommandContext context) {
//     auto session = copy_session(context.state);          // on the worker, lock released
//     if (!session) co_return tl::unexpected(session.error());
//     auto job = [s = *session] { return list_games_job(s.server, s.token); };
//     auto games = co_await context.runtime.run_blocking(std::move(job));
//     if (!games) co_return tl::unexpected(games.error());
//     co_return json::write_compact(*games);
//   }
//
//   // The dispatcher (any thread); `done` runs once, on a worker:
//   rt.start(list_games(context), [reply](CommandResult r) { reply(std::move(r)); });
//
//   // Tests and other plain threads (never a worker) can wait instead:
//   CommandResult r = run_and_wait(rt, list_games(context));
//
// An exception that escapes a job or a command never reaches the caller: it becomes the error
// text "background task failed: {what}".
//
// The one coroutine rule of this code base, for every co_await on it: never write a lambda
// expression (or any other temporary holding strings or shared pointers) inside the co_await
// expression. g++ 12 copies such a temporary bit by bit and destroys its captures twice (a
// double free or corrupt strings). Name the job first, with init-captures of locals, and
// std::move it in, as above.
//
// Thread-safety: every member may be called from any thread. run_blocking's awaitable must be
// awaited from a coroutine running on this runtime's workers.

#include <cstddef>
#include <exception>
#include <functional>
#include <string>
#include <type_traits>
#include <utility>

#include <asio/any_io_executor.hpp>
#include <asio/async_result.hpp>
#include <asio/awaitable.hpp>
#include <asio/co_spawn.hpp>
#include <asio/execution/outstanding_work.hpp>
#include <asio/post.hpp>
#include <asio/prefer.hpp>
#include <asio/thread_pool.hpp>
#include <asio/use_awaitable.hpp>
#include <tl/expected.hpp>

#include "app/command_result.hpp"

namespace tavra::desktop {

// "background task failed: {what}" for a std::exception, "background task failed: unknown
// error" for anything else. Never throws.
std::string describe_failure(std::exception_ptr failure) noexcept;

namespace detail {
template <class R>
struct is_text_expected : std::false_type {};
template <class T>
struct is_text_expected<tl::expected<T, std::string>> : std::true_type {};
template <class T>
struct is_text_expected<tl::expected<T, CommandFailure>> : std::true_type {};
}  // namespace detail

class Runtime {
 public:
  struct Sizes {
    // Workers only run the short stretches between awaits (copies, claims, saves of
    // desktop.json) but may wait on the session lock behind delete_checkout; 4 keeps the page
    // answered while one or two of them wait.
    std::size_t workers = 4;
    // Every job holds its thread for its whole run (a request up to its time limit, a p4
    // child, a whole fetch), so this bounds how many jobs run at once; the CPU-heavy work has
    // its own pools (data-parallel, transfers). 32 keeps a long operation, sign-ins and a
    // burst of catalogue commands from ever queueing behind each other.
    std::size_t blocking = 32;
  };

  Runtime();
  explicit Runtime(Sizes sizes);
  // Stops both pools: queued tasks are dropped (their coroutine frames destroyed); waits for
  // jobs that are running now to return (so set the cancel flag of a running operation first,
  // or end the process without destroying the runtime, to abandon it at once).
  ~Runtime();
  Runtime(const Runtime&) = delete;
  Runtime& operator=(const Runtime&) = delete;

  // Starts a command task on a worker and returns at once. `done` is called exactly once, on a
  // worker thread, with the task's result (or the failure text of an escaped exception), unless
  // the runtime is destroyed first. `done` should be quick; what it throws is dropped.
  void start(asio::awaitable<CommandResult> task, std::function<void(CommandResult)> done);

  // Runs job() on the blocking pool and resumes the awaiting coroutine on its worker with the
  // result. `job` returns tl::expected<T, std::string> or tl::expected<T, CommandFailure>; an
  // exception from it becomes the error describe_failure gives. Awaiting holds no worker.
  template <class Job>
  asio::awaitable<std::invoke_result_t<Job&>> run_blocking(Job job);

 private:
  asio::thread_pool workers_;
  asio::thread_pool blocking_;
};

// Starts `task` and blocks the calling thread until it has answered. Never call it from a
// worker of `rt`. Blocks on: the whole task.
CommandResult run_and_wait(Runtime& rt, asio::awaitable<CommandResult> task);

template <class Job>
asio::awaitable<std::invoke_result_t<Job&>> Runtime::run_blocking(Job job) {
  using R = std::invoke_result_t<Job&>;
  static_assert(detail::is_text_expected<R>::value,
                "a blocking job returns tl::expected<T, std::string> or tl::expected<T, CommandFailure>");
  return asio::async_initiate<const asio::use_awaitable_t<>&, void(R)>(
      [this](auto handler, Job job) {
        // Keeps the worker pool counting this task as outstanding while its job runs.
        auto resume_on = asio::prefer(asio::get_associated_executor(handler), asio::execution::outstanding_work.tracked);
        asio::post(blocking_, [handler = std::move(handler), job = std::move(job), resume_on]() mutable {
          R result = [&]() -> R {
            try {
              return job();
            } catch (...) {
              return R(tl::unexpect, describe_failure(std::current_exception()));
            }
          }();
          asio::post(resume_on, [handler = std::move(handler), result = std::move(result)]() mutable {
            std::move(handler)(std::move(result));
          });
        });
      },
      asio::use_awaitable, std::move(job));
}

}  // namespace tavra::desktop
