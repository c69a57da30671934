#include "tavra/platform/detached_process.hpp"

#include <fcntl.h>
#include <pthread.h>
#include <spawn.h>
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

// What the intermediate needs, all prepared before it exists.
struct Spawn {
  const char* path;
  char* const* argv;
  posix_spawn_file_actions_t actions;
  posix_spawnattr_t attributes;
};

// The intermediate shares this process's memory and runs while the calling thread is
// suspended (vfork), so nothing is copied however much this process maps; it only starts the
// program and ends with the start's error number (0 once the program runs). Kept in a frame of
// its own so that nothing of the caller's frame is live across vfork.
[[gnu::noinline]] pid_t start_through_intermediate(Spawn& spawn) {
  const pid_t middle = ::vfork();
  if (middle == 0) {
    pid_t program = 0;
    ::_exit(::posix_spawn(&program, spawn.path, &spawn.actions, &spawn.attributes, spawn.argv, environ));
  }
  return middle;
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

  Spawn spawn{resolved->c_str(), argv.data(), {}, {}};
  if (int e = ::posix_spawn_file_actions_init(&spawn.actions); e != 0) return fail(io_from_errno(e));
  if (int e = ::posix_spawnattr_init(&spawn.attributes); e != 0) {
    ::posix_spawn_file_actions_destroy(&spawn.actions);
    return fail(io_from_errno(e));
  }
  // A session of its own, the null device as its standard streams and no other descriptor,
  // no signal blocked, and
  // SIGPIPE back to its default whatever this process does with it.
  sigset_t none;
  sigemptyset(&none);
  sigset_t pipe_signal;
  sigemptyset(&pipe_signal);
  sigaddset(&pipe_signal, SIGPIPE);
  int e = ::posix_spawn_file_actions_addopen(&spawn.actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
  if (e == 0) e = ::posix_spawn_file_actions_addopen(&spawn.actions, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
  if (e == 0) e = ::posix_spawn_file_actions_addopen(&spawn.actions, STDERR_FILENO, "/dev/null", O_WRONLY, 0);
  // Nothing else of this process: libraries here (the web engine) open files without
  // close-on-exec, and a program that outlives us must not keep them open.
  if (e == 0) e = ::posix_spawn_file_actions_addclosefrom_np(&spawn.actions, 3);
  if (e == 0) e = ::posix_spawnattr_setsigmask(&spawn.attributes, &none);
  if (e == 0) e = ::posix_spawnattr_setsigdefault(&spawn.attributes, &pipe_signal);
  if (e == 0) {
    e = ::posix_spawnattr_setflags(&spawn.attributes,
                                   POSIX_SPAWN_SETSID | POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);
  }

  pid_t middle = -1;
  if (e == 0) {
    // No handler of this process may run in the intermediate, which shares its memory.
    sigset_t all;
    sigset_t before;
    sigfillset(&all);
    ::pthread_sigmask(SIG_SETMASK, &all, &before);
    middle = start_through_intermediate(spawn);
    if (middle < 0) e = errno;
    ::pthread_sigmask(SIG_SETMASK, &before, nullptr);
  }
  ::posix_spawnattr_destroy(&spawn.attributes);
  ::posix_spawn_file_actions_destroy(&spawn.actions);
  if (e != 0) return fail(io_from_errno(e));

  // The intermediate has ended by now (vfork returns once it has); this only collects it.
  int status = 0;
  while (::waitpid(middle, &status, 0) < 0 && errno == EINTR) {
  }
  if (WIFEXITED(status) && WEXITSTATUS(status) != 0) return fail(io_from_errno(WEXITSTATUS(status)));
  if (!WIFEXITED(status)) return fail(io_from_errno(ECHILD));
  return {};
}

}  // namespace tavra::platform
