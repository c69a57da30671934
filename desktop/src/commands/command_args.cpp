/*
 * Parses a call's arguments text into a CommandArgs once, and words the missing and invalid
 * argument errors that read_argument returns, so every refusal names its command.
 */
#include "commands/command_args.hpp"

namespace tavra::desktop {

tl::expected<CommandArgs, std::string> read_command_args(std::string_view command, std::string_view args_json) {
  json::Result<json::Value> value = json::read<json::Value>(args_json);
  const std::string prefix = "invalid arguments for `" + std::string(command) + "`: ";
  if (!value) return tl::unexpected(prefix + value.error().display());
  // An array, string or number is valid JSON but is refused here, because read_argument looks keys
  // up only among an object's members.
  if (value->kind != json::Value::Kind::object) return tl::unexpected(prefix + "expected a JSON object");
  return CommandArgs{command, std::move(*value)};
}

std::string missing_argument_error(std::string_view command, std::string_view key) {
  return "missing argument `" + std::string(key) + "` for `" + std::string(command) + "`";
}

std::string invalid_argument_error(std::string_view command, std::string_view key, std::string_view message) {
  return "invalid argument `" + std::string(key) + "` for `" + std::string(command) + "`: " + std::string(message);
}

}  // namespace tavra::desktop
