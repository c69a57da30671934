#pragma once
// The one handler of every command call from the page: the table of its commands.
//
// A call is matched against the names exactly (case and blanks count). Its arguments text is
// read first, for every command: text that is not one JSON object is refused (command_args.hpp);
// then each key the command names is read by the JSON module's rules. A missing key or a value
// of the wrong type is answered with the dispatcher's own text and no command code runs; unknown
// keys are skipped. The quick commands (marked so in the table) read their arguments and run
// to their answer on the calling thread; the others are started as tasks of the runtime, which
// read their arguments on a worker (a large text holds up no caller) and answer through the
// responder when they end.

#include <span>
#include <string>
#include <string_view>

#include "app/command_context.hpp"
#include "app/responder.hpp"

namespace tavra::desktop {

enum class CommandRuns { quick, task };

struct CommandInfo {
  std::string_view name;
  CommandRuns runs;
};

// Every command, in the page's order of the table.
std::span<const CommandInfo> command_table();

// Handles one call. Unknown name: returns false and leaves `responder` unused (the host then
// answers its own unknown-command error). Known name: answers through `responder` (quick
// commands and their refused arguments before returning; tasks, their refused arguments
// included, later on a worker) and returns true.
// Blocks on: what a quick command blocks on (the session or operation lock, a small file
// write, the start of xdg-open). Thread-safe: may be called from any thread.
bool dispatch_command(CommandContext& context, std::string_view name, std::string args_json, Responder responder);

}  // namespace tavra::desktop
