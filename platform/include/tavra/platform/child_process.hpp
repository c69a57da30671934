#pragma once
// Running a helper program to its end and collecting what it printed.

#include <chrono>
#include <cstddef>
#include <optional>
#include <string>
#include <vector>

#include "tavra/base/io_error.hpp"

namespace tavra::platform {

// A plain value: safe to read from several threads at once, not to change while shared.
struct ProcessOutput {
  // The child's exit status; 128 + the signal number when a signal ended it.
  int exit_code = 0;
  std::string standard_output;
  std::string standard_error;
};

// A plain value: safe to read from several threads at once, not to change while shared.
struct ProcessOptions {
  // A bound on the whole run. With one, the child is started in a process group of its own;
  // when the run has not ended within the limit, that whole group is killed (SIGKILL), so
  // helpers it started die with it, and the run fails with kind timed_out and the text
  // "no answer within {N} s" ("{N} ms" for a limit that is not whole seconds).
  // Without one the run is waited for until it ends.
  std::optional<std::chrono::milliseconds> time_limit;
  // A cap on what is kept of each stream, in bytes. With one, the child is started in a
  // process group of its own too; as soon as either stream passes the cap, that whole group
  // is killed (SIGKILL) and the run fails with kind invalid_data and the text "standard
  // output longer than {N} bytes" ("standard error ..." for the other stream). Without one
  // everything is kept.
  std::optional<std::size_t> output_limit;
  // "NAME=value" entries given to the child on top of the inherited environment, each
  // replacing an inherited variable of that name. For secrets, which would show in the
  // process list as arguments but stay private to the user in the environment.
  std::vector<std::string> environment;
};

// Runs `program` (searched on PATH when it names no folder) with `args`, each handed to the
// child as one argument, no shell involved. The child inherits the environment and the
// current folder but no descriptor of this process beyond its three standard streams, reads
// standard input from /dev/null, and has its standard output and standard error captured;
// both are drained together, so a child that writes a lot to either never stalls. Blocks until the child has exited and both streams have ended, or until the
// time limit runs out or a stream passes its cap. Fails with the system's error text when the
// child cannot be started or waited for, or as above when a limit is reached; a non-zero exit
// is a result, not a failure. Safe to call from several threads at once.
IoResult<ProcessOutput> run_process(const std::string& program, const std::vector<std::string>& args,
                                    const ProcessOptions& options = {});

}  // namespace tavra::platform
