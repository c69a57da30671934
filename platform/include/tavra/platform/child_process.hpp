#pragma once
// Running a helper program to its end and collecting what it printed.

#include <string>
#include <vector>

#include "tavra/io_error.hpp"

namespace tavra::platform {

struct ProcessOutput {
  // The child's exit status; 128 + the signal number when a signal ended it.
  int exit_code = 0;
  std::string standard_output;
  std::string standard_error;
};

// Runs `program` (searched on PATH when it names no folder) with `args`, each handed to the
// child as one argument, no shell involved. The child inherits the environment and the
// current folder, reads standard input from /dev/null, and has its standard output and
// standard error captured; both are drained together, so a child that writes a lot to either
// never stalls. Blocks until the child exits. Fails with the system's error text when the
// child cannot be started or waited for; a non-zero exit is a result, not a failure.
IoResult<ProcessOutput> run_process(const std::string& program, const std::vector<std::string>& args);

}  // namespace tavra::platform
