#pragma once
// cancel_op: asks the running fetch, stage or publish to stop. A quick command: it answers on
// the thread that delivers the call.

#include "app/command_context.hpp"
#include "app/command_result.hpp"

namespace tavra::desktop {

// Sets the cancel flag of the running operation, if any. Answers null either way. Never takes
// the session lock. Blocks on: the operation lock. Fails with "operation lock poisoned".
// May be called from any thread, concurrently with the tasks.
CommandResult cancel_op(const CommandContext& context);

}  // namespace tavra::desktop
