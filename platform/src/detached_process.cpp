#include "tavra/platform/detached_process.hpp"

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <string_view>

#include "tavra/io_error.hpp"

extern char** environ;

namespace tavra::platform {

namespace {

// PATH is searched here, before forking, because between fork and exec only
// async-signal-safe calls are allowed (the caller may have other threads).
IoResult<std::string> find_program(const std::string& program) {
  if (program.empty()) return fail(io_from_errno(ENOENT));
  if (program.find('/') != std::string::npos) return program;
  const char* env = std::getenv("PATH");
  std::string_view path = (env != nullptr && *env != '\0') ? env : "/usr/local/bin:/usr/bin:/bin";
  int err = ENOENT;
  while (true) {
    std::size_t colon = path.find(':');
    std::string_view dir = path.substr(0, colon);
    std::string candidate = dir.empty() ? program : std::string(dir) + "/" + program;
    struct stat st {};
    if (::stat(candidate.c_str(), &st) == 0 && S_ISREG(st.st_mode)) {
      if (::access(candidate.c_str(), X_OK) == 0) return candidate;
      err = EACCES;
    }
    if (colon == std::string_view::npos) break;
    path.remove_prefix(colon + 1);
  }
  return fail(io_from_errno(err));
}

void report_and_exit(int fd, int err) {
  ssize_t ignored = ::write(fd, &err, sizeof err);
  (void)ignored;
  ::_exit(127);
}

}  // namespace

IoStatus start_detached(const std::string& program, const std::vector<std::string>& args) {
  IoResult<std::string> resolved = find_program(program);
  if (!resolved) return fail(resolved.error());

  std::vector<char*> argv;
  argv.reserve(args.size() + 2);
  argv.push_back(const_cast<char*>(program.c_str()));
  for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);

  int null_fd = ::open("/dev/null", O_RDWR | O_CLOEXEC);
  if (null_fd < 0) return fail(io_from_errno(errno));
  // The grandchild writes errno here when exec fails; a successful exec closes it silently.
  int report[2] = {-1, -1};
  if (::pipe2(report, O_CLOEXEC) != 0) {
    int e = errno;
    ::close(null_fd);
    return fail(io_from_errno(e));
  }

  pid_t middle = ::fork();
  if (middle < 0) {
    int e = errno;
    ::close(null_fd);
    ::close(report[0]);
    ::close(report[1]);
    return fail(io_from_errno(e));
  }
  if (middle == 0) {
    ::setsid();
    pid_t grandchild = ::fork();
    if (grandchild < 0) report_and_exit(report[1], errno);
    if (grandchild > 0) ::_exit(0);
    ::dup2(null_fd, STDIN_FILENO);
    ::dup2(null_fd, STDOUT_FILENO);
    ::dup2(null_fd, STDERR_FILENO);
    sigset_t none;
    sigemptyset(&none);
    ::sigprocmask(SIG_SETMASK, &none, nullptr);
    struct sigaction dfl {};
    dfl.sa_handler = SIG_DFL;
    ::sigaction(SIGPIPE, &dfl, nullptr);
    ::execve(resolved->c_str(), argv.data(), environ);
    report_and_exit(report[1], errno);
  }

  ::close(null_fd);
  ::close(report[1]);
  int status = 0;
  while (::waitpid(middle, &status, 0) < 0 && errno == EINTR) {
  }
  int child_err = 0;
  ssize_t n = 0;
  do {
    n = ::read(report[0], &child_err, sizeof child_err);
  } while (n < 0 && errno == EINTR);
  ::close(report[0]);
  if (n == static_cast<ssize_t>(sizeof child_err)) return fail(io_from_errno(child_err));
  return {};
}

}  // namespace tavra::platform
