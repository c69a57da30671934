#pragma once
// The one way this platform starts a program: posix_spawnp, which neither copies this
// process (however much it maps) nor runs its fork handlers, with the child's standard
// streams as asked, no other descriptor of ours, no signal blocked and SIGPIPE at its
// default, whatever this process does with them.

#include <sys/types.h>

#include <string>
#include <vector>

#include "tavra/base/io_error.hpp"

namespace tavra::platform {

// What to start and how. A plain value.
struct LaunchSpec {
  std::string program;                   // searched on PATH when it names no folder
  std::vector<std::string> args;         // each handed over as one argument, no shell
  std::vector<std::string> environment;  // "NAME=value", each replacing an inherited NAME
  // The descriptors that become the child's standard input, output and error; -1 for the
  // null device.
  int standard_input = -1;
  int standard_output = -1;
  int standard_error = -1;
  bool own_group = false;  // a process group of its own, led by the child
  int descriptor_3 = -1;   // becomes the child's descriptor 3; -1 for none
};

// Starts the program as a child of this process; the caller waits for it. Returns its
// process id, or the system's error when it could not be started (exec failures included:
// not found, not executable, not a format the system runs). Blocks only until the program
// has been executed. Thread-safe.
IoResult<pid_t> launch(const LaunchSpec& spec);

}  // namespace tavra::platform
