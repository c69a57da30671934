// tavra-detach {program} {args...}: the intermediate of start_detached. Started with the
// streams and signals its program is to have, it starts the program in a session of its own
// and ends at once with the start's error number (0 once the program runs), so the program
// is nobody's child there and leaves no zombie behind.

#include <spawn.h>
#include <unistd.h>

extern char** environ;

int main(int argc, char** argv) {
  if (argc < 2) return 22;  // EINVAL: nothing to start
  posix_spawnattr_t attr;
  if (int e = posix_spawnattr_init(&attr); e != 0) return e;
  int e = posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETSID);
  pid_t program = 0;
  if (e == 0) e = posix_spawnp(&program, argv[1], nullptr, &attr, argv + 1, environ);
  posix_spawnattr_destroy(&attr);
  return e;
}
