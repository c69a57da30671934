/*
 * Wraps cancel_operation as a synchronous command, turning its success into the JSON text null.
 */
#include "commands/cancel_op.hpp"

#include "app/app_state.hpp"

namespace tavra::desktop {

CommandResult cancel_op(const CommandContext& context) {
  if (auto cancelled = cancel_operation(context.state); !cancelled) return tl::unexpected(cancelled.error());
  return std::string("null");
}

}  // namespace tavra::desktop
