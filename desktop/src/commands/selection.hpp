#pragma once
// The session's choices: the selected game, the build root, and where a fetch of the game
// lands below them. Quick commands: each answers on the thread that delivers the call, compact
// JSON or an error text (errors of the library and of the app layer as their display text,
// unprefixed). What a command changed in memory before a failing save stays changed.
//
// Thread-safety: every function may be called from any thread, concurrently with the tasks.

#include <string>

#include "app/command_context.hpp"
#include "app/command_result.hpp"

namespace tavra::desktop {

// Selects `game` as given (the empty string too) and saves desktop.json under the session
// lock. Answers null. Blocks on: the session lock, the disk. Fails with "game name contains a
// NUL character" or "game name is longer than 1024 bytes" (nothing changed, no lock taken),
// "session lock poisoned" or the save's text (the game stays selected).
CommandResult set_game(const CommandContext& context, std::string game);

// Trims `build_root`; saves it to settings.json (made absolute there) before taking the
// session lock, then holds it in the session as trimmed and saves desktop.json. Answers the
// trimmed text as a JSON string. Blocks on: the disk, the session lock. Fails with "choose a
// build root first" (blank), "build root contains a NUL character" or "build root is longer
// than 4096 bytes" (the trimmed text; for these three nothing is written and no lock taken),
// the settings save's text,
// "session lock poisoned" (settings.json already written) or the desktop.json save's text.
CommandResult set_build_root(const CommandContext& context, const std::string& build_root);

// Where a fetch of the session's game for `platform` into the checkout `name` (a stream, or
// "build:{id}") would land, as a JSON string; nothing is created. Blocks on: the session lock.
// Fails with "session lock poisoned" or checkout_destination's text (a platform or name that
// breaks the text rule, a folder name or path too long for the file system).
CommandResult destination(const CommandContext& context, const std::string& platform, const std::string& name);

}  // namespace tavra::desktop
