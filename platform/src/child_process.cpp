#include "tavra/platform/child_process.hpp"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <optional>
#include <thread>

#include "launcher.hpp"
#include "tavra/base/io_error.hpp"

namespace tavra::platform {

namespace {

void close_fd(int& fd) {
  if (fd >= 0) ::close(fd);
  fd = -1;
}

int exit_code_of(int status) {
  if (WIFEXITED(status)) return WEXITSTATUS(status);
  if (WIFSIGNALED(status)) return 128 + WTERMSIG(status);
  return -1;
}

using Clock = std::chrono::steady_clock;
using Deadline = std::optional<Clock::time_point>;

// Milliseconds left for poll(): -1 without a deadline, 0 once it has passed.
int poll_timeout(const Deadline& deadline) {
  if (!deadline) return -1;
  const auto left = std::chrono::ceil<std::chrono::milliseconds>(*deadline - Clock::now()).count();
  if (left <= 0) return 0;
  return left > 60'000 ? 60'000 : static_cast<int>(left);
}

bool passed(const Deadline& deadline) { return deadline && Clock::now() >= *deadline; }

IoResult<int> wait_blocking(pid_t pid) {
  int status = 0;
  while (::waitpid(pid, &status, 0) < 0) {
    if (errno != EINTR) return fail(io_from_errno(errno));
  }
  return exit_code_of(status);
}

// Waits for the child's exit until the deadline; nullopt when the deadline came first.
IoResult<std::optional<int>> wait_until(pid_t pid, const Deadline& deadline) {
  if (!deadline) return wait_blocking(pid).map([](int code) { return std::optional<int>(code); });
  // A pidfd turns "exited" into something poll() can wait on with a timeout.
  const int pidfd = static_cast<int>(::syscall(SYS_pidfd_open, pid, 0));
  if (pidfd >= 0) {
    int ready = 0;
    do {
      pollfd fd{pidfd, POLLIN, 0};
      ready = ::poll(&fd, 1, poll_timeout(deadline));
    } while ((ready < 0 && errno == EINTR) || (ready == 0 && !passed(deadline)));
    ::close(pidfd);
    if (ready == 0) return std::optional<int>();
  } else {
    // Kernels without pidfd: look every few milliseconds.
    for (;;) {
      int status = 0;
      const pid_t done = ::waitpid(pid, &status, WNOHANG);
      if (done == pid) return std::optional<int>(exit_code_of(status));
      if (done < 0 && errno != EINTR) return fail(io_from_errno(errno));
      if (passed(deadline)) return std::optional<int>();
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
  }
  return wait_blocking(pid).map([](int code) { return std::optional<int>(code); });
}

enum class Drained { ended, out_of_time, too_long };

// Reads both pipes until each reports end of file, the deadline passes or a stream would keep
// more than `cap` bytes; the child may fill either in any order. Each descriptor is closed and
// set to -1 when its pipe ends. On too_long, `long_stream` is 0 for output, 1 for error.
IoResult<Drained> drain(int& out_fd, int& err_fd, std::string& out, std::string& err, const Deadline& deadline,
                        std::optional<std::size_t> cap, int& long_stream) {
  int* owned[2] = {&out_fd, &err_fd};
  std::string* sinks[2] = {&out, &err};
  char buf[65536];
  while (out_fd >= 0 || err_fd >= 0) {
    pollfd fds[2] = {{out_fd, POLLIN, 0}, {err_fd, POLLIN, 0}};
    const int ready = ::poll(fds, 2, poll_timeout(deadline));
    if (ready < 0) {
      if (errno == EINTR) continue;
      return fail(io_from_errno(errno));
    }
    if (ready == 0) {
      if (passed(deadline)) return Drained::out_of_time;
      continue;
    }
    for (int i = 0; i < 2; ++i) {
      if (fds[i].fd < 0 || fds[i].revents == 0) continue;
      ssize_t n = ::read(fds[i].fd, buf, sizeof buf);
      if (n > 0) {
        const auto got = static_cast<std::size_t>(n);
        if (cap && got > *cap - sinks[i]->size()) {
          long_stream = i;
          return Drained::too_long;
        }
        sinks[i]->append(buf, got);
      } else if (n == 0) {
        close_fd(*owned[i]);
      } else if (errno != EINTR && errno != EAGAIN) {
        return fail(io_from_errno(errno));
      }
    }
  }
  return Drained::ended;
}

std::string limit_text(std::chrono::milliseconds limit) {
  const auto ms = limit.count();
  if (ms % 1000 == 0) return "no answer within " + std::to_string(ms / 1000) + " s";
  return "no answer within " + std::to_string(ms) + " ms";
}

}  // namespace

IoResult<ProcessOutput> run_process(const std::string& program, const std::vector<std::string>& args,
                                    const ProcessOptions& options) {
  const Deadline deadline =
      options.time_limit ? Deadline(Clock::now() + *options.time_limit) : Deadline(std::nullopt);
  // Close-on-exec from the start, so a child started at the same time by another thread
  // never inherits our ends and holds them open.
  int out_pipe[2] = {-1, -1};
  int err_pipe[2] = {-1, -1};
  if (::pipe2(out_pipe, O_CLOEXEC) != 0) return fail(io_from_errno(errno));
  if (::pipe2(err_pipe, O_CLOEXEC) != 0) {
    int e = errno;
    close_fd(out_pipe[0]);
    close_fd(out_pipe[1]);
    return fail(io_from_errno(e));
  }
  auto close_all = [&] {
    for (int* fd : {&out_pipe[0], &out_pipe[1], &err_pipe[0], &err_pipe[1]}) close_fd(*fd);
  };

  // A group of its own lets a run that outlives its limit be killed with every helper it started.
  LaunchSpec spec{program, args, options.environment, -1, out_pipe[1], err_pipe[1],
                  options.time_limit.has_value() || options.output_limit.has_value()};
  IoResult<pid_t> started = launch(spec);
  close_fd(out_pipe[1]);
  close_fd(err_pipe[1]);
  if (!started) {
    close_all();
    return fail(started.error());
  }
  const pid_t pid = *started;

  ProcessOutput result;
  int long_stream = 0;
  IoResult<Drained> drained = drain(out_pipe[0], err_pipe[0], result.standard_output, result.standard_error,
                                    deadline, options.output_limit, long_stream);
  // Closing our ends makes a child still writing get EPIPE rather than block, so the wait
  // below ends.
  close_all();
  if (drained && *drained == Drained::too_long) {
    // Nothing more of it is wanted: end the whole group now rather than wait for it.
    ::kill(-pid, SIGKILL);
    if (IoResult<int> reaped = wait_blocking(pid); !reaped) return fail(reaped.error());
    return fail(io_error(ErrorKind::invalid_data, std::string(long_stream == 0 ? "standard output" : "standard error") +
                                                      " longer than " + std::to_string(*options.output_limit) +
                                                      " bytes"));
  }
  IoResult<std::optional<int>> code = std::optional<int>();
  if (!drained || *drained == Drained::ended) code = wait_until(pid, deadline);
  if (code && !*code) {
    // Out of time: kill the whole group (the leader is not reaped yet, so its id still names
    // the group), then reap the leader, which SIGKILL ends at once.
    ::kill(-pid, SIGKILL);
    IoResult<int> reaped = wait_blocking(pid);
    if (!drained) return fail(drained.error());
    if (!reaped) return fail(reaped.error());
    return fail(io_error(ErrorKind::timed_out, limit_text(*options.time_limit)));
  }
  if (!drained) return fail(drained.error());
  if (!code) return fail(code.error());
  result.exit_code = **code;
  return result;
}

}  // namespace tavra::platform
