/*
 * Checks a text for a NUL byte first, then for a length over `limit` bytes, and returns a message
 * starting with `what`, or none when both pass.
 */
#include "tavra/text_rule.hpp"

namespace tavra {

std::optional<std::string> text_rule_error(std::string_view what, std::string_view text, std::size_t limit) {
  if (text.find('\0') != std::string_view::npos) return std::string(what) + " contains a NUL character";
  if (text.size() > limit) return std::string(what) + " is longer than " + std::to_string(limit) + " bytes";
  return std::nullopt;
}

}  // namespace tavra
