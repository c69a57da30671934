// tavra-detach {program} {args...}: the intermediate of start_detached. Started with the
// streams and signals its program is to have, it starts the program in a session of its own
// and ends at once with the start's error number (0 once the program runs), so the program
// is nobody's child there and leaves no zombie behind.
//
// tavra-detach --report {program} {args...}: the same, and the program's end is told on
// descriptor 3. A watcher (a fork of this small process, which ends with it, so nobody's child
// either) starts the program, hands the start's error number back here, waits for the
// program and writes its wait status to descriptor 3 as one int.

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

extern char** environ;

namespace {

constexpr int kReportFd = 3;

int spawn_in_own_session(pid_t* program, char** argv, bool close_report) {
  posix_spawnattr_t attr;
  if (int e = posix_spawnattr_init(&attr); e != 0) return e;
  posix_spawn_file_actions_t actions;
  if (int e = posix_spawn_file_actions_init(&actions); e != 0) {
    posix_spawnattr_destroy(&attr);
    return e;
  }
  int e = posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETSID);
  // The program's own children must not keep the report open, nor is it the program's business.
  if (e == 0 && close_report) e = posix_spawn_file_actions_addclose(&actions, kReportFd);
  if (e == 0) e = posix_spawnp(program, argv[0], &actions, &attr, argv, environ);
  posix_spawn_file_actions_destroy(&actions);
  posix_spawnattr_destroy(&attr);
  return e;
}

bool write_all(int fd, const void* data, size_t size) {
  const char* p = static_cast<const char*>(data);
  while (size > 0) {
    const ssize_t n = ::write(fd, p, size);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    p += n;
    size -= static_cast<size_t>(n);
  }
  return true;
}

int start_and_report(char** argv) {
  int started[2];
  if (::pipe2(started, O_CLOEXEC) != 0) return errno;
  const pid_t watcher = ::fork();
  if (watcher < 0) return errno;
  if (watcher > 0) {
    ::close(started[1]);
    ::close(kReportFd);
    int e = 0;
    ssize_t n;
    while ((n = ::read(started[0], &e, sizeof e)) < 0 && errno == EINTR) {
    }
    return n == static_cast<ssize_t>(sizeof e) ? e : ECHILD;
  }
  ::close(started[0]);
  ::setsid();  // not ended by what signals the host's terminal group
  pid_t program = 0;
  const int e = spawn_in_own_session(&program, argv, true);
  write_all(started[1], &e, sizeof e);
  ::close(started[1]);
  if (e != 0) ::_exit(0);
  int status = 0;
  while (::waitpid(program, &status, 0) < 0) {
    if (errno != EINTR) ::_exit(0);  // the report closes empty
  }
  write_all(kReportFd, &status, sizeof status);
  ::_exit(0);
}

}  // namespace

int main(int argc, char** argv) {
  if (argc >= 3 && std::strcmp(argv[1], "--report") == 0) return start_and_report(argv + 2);
  if (argc < 2) return 22;  // EINVAL: nothing to start
  pid_t program = 0;
  return spawn_in_own_session(&program, argv + 1, false);
}
