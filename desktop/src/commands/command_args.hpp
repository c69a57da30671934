#pragma once
// The arguments of one command call from the page: one JSON object whose keys the command
// names. Each key's value is read by the JSON module's rules for its type before any command
// code runs; what cannot be read is refused in the dispatcher's own words.
//
// Pure functions over values; thread-safe.

#include <cstddef>
#include <string>
#include <string_view>

#include <tl/expected.hpp>

#include "tavra/json.hpp"

namespace tavra::desktop {

// The call's arguments, parsed once.
struct CommandArgs {
  std::string_view command;  // for the error texts; the caller keeps the name alive
  json::Value object;        // kind object
};

// Parses the arguments text of `command`. Fails with "invalid arguments for `{command}`:
// {the JSON module's message}" when the text is not JSON, or "invalid arguments for
// `{command}`: expected a JSON object" when it is JSON of another kind.
tl::expected<CommandArgs, std::string> read_command_args(std::string_view command, std::string_view args_json);

// "missing argument `{key}` for `{command}`".
std::string missing_argument_error(std::string_view command, std::string_view key);
// "invalid argument `{key}` for `{command}`: {message}".
std::string invalid_argument_error(std::string_view command, std::string_view key, std::string_view message);

// The value of `key` read as a T (a string, a bool, an integer, a record, ...). Unknown keys
// of the object are ignored. Fails with missing_argument_error when the key is absent, and
// invalid_argument_error with the JSON module's message ("invalid type: integer `5`, expected
// a string", "missing field `buildId`", "duplicate field `key`" for a key given twice).
template <class T>
tl::expected<T, std::string> read_argument(const CommandArgs& args, std::string_view key) {
  const json::Value* found = nullptr;
  for (const json::Member& m : args.object.members) {
    if (m.key != key) continue;
    if (found != nullptr) {
      return tl::unexpected(invalid_argument_error(args.command, key, "duplicate field `" + std::string(key) + "`"));
    }
    found = &m.value;
  }
  if (found == nullptr) return tl::unexpected(missing_argument_error(args.command, key));
  // The value again as text, read as T: the type's own rules and messages. The position in
  // that text means nothing to the page, so only the message is kept.
  json::Result<T> value = json::read<T>(json::write_compact(*found));
  if (!value) return tl::unexpected(invalid_argument_error(args.command, key, value.error().message));
  return std::move(*value);
}

}  // namespace tavra::desktop
