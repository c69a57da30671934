#pragma once
// The one handler of every command call from the page: the table of the twenty commands.
//
// A call is matched against the names exactly (case and blanks count). Its arguments are read
// first, each key by the JSON module's rules (command_args.hpp); a missing key or a value of
// the wrong type is answered with the dispatcher's own text and no command code runs; unknown
// keys are skipped, and a command that takes no arguments does not read them at all. Then the
// seven quick commands (quick.hpp) run to their answer on the calling thread, and the other
// thirteen are started as tasks of the runtime, which answer through the responder when they
// end.

#include <memory>
#include <span>
#include <string>
#include <string_view>

#include "app/app_handle.hpp"
#include "app/app_state.hpp"
#include "app/runtime.hpp"
#include "host/responder.hpp"

namespace tavra::desktop {

// What every command is given besides its arguments. The three outlive every task started
// through it (start-up keeps them until the process ends).
struct CommandContext {
  Runtime& runtime;
  AppState& state;
  std::shared_ptr<AppHandle> app;  // progress events of fetch, stage and publish
};

enum class CommandRuns { quick, task };

struct CommandInfo {
  std::string_view name;
  CommandRuns runs;
};

// The twenty commands in the page's order of the table.
std::span<const CommandInfo> command_table();

// Handles one call. Unknown name: returns false and leaves `responder` unused (the host then
// answers its own unknown-command error). Known name: answers through `responder` (quick
// commands and refused arguments before returning; tasks later, on a worker) and returns true.
// Blocks on: what a quick command blocks on (the session or operation lock, a small file
// write, the start of xdg-open). Thread-safe: may be called from any thread.
bool dispatch_command(CommandContext& context, std::string_view name, std::string args_json, Responder responder);

}  // namespace tavra::desktop
