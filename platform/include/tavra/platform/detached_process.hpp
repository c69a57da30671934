#pragma once
// Starting a program that outlives the call and is never waited for.

#include <string>
#include <vector>

#include "tavra/base/io_error.hpp"
#include "tavra/base/unique_fd.hpp"

namespace tavra::platform {

inline constexpr const char* kDetachHelperName = "tavra-detach";

// Starts `program` (searched on PATH when it names no folder) with `args`, each one argument,
// no shell. The program runs in a session of its own with /dev/null as its standard streams
// and no other descriptor of this process, close-on-exec or not. It is not a child of this
// process: it is started by an intermediate (the program tavra-detach, kDetachHelperName,
// looked for beside the running program, else where the build made it) that ends at once
// and is reaped here, so it leaves no zombie behind however long it runs. Nothing of this
// process is copied (posix_spawn; fork handlers do not run), so the call costs the same
// whatever this process maps, and other threads are not held up. Blocks only until the
// program has been executed; fails with the system's error text when it could not be (not
// found, not executable, not a format the system runs), or when the intermediate could not.
IoStatus start_detached(const std::string& program, const std::vector<std::string>& args);

// As start_detached, and the program's end can be learnt: answers the read end of a pipe
// (close-on-exec) on which the program's wait status arrives when it ends (the intermediate
// leaves a watcher behind for that, itself nobody's child here). Blocks and fails as
// start_detached.
IoResult<UniqueFd> start_detached_reporting(const std::string& program, const std::vector<std::string>& args);

// The wait status of the program whose report `end` is (start_detached_reporting). Blocks until
// the program has ended. Fails with the read's error, or "the watcher of a detached program
// ended without a word" when the report closes empty (the watcher was killed).
IoResult<int> wait_detached_end(const UniqueFd& end);

}  // namespace tavra::platform
