#pragma once
// What every command answers the page: JSON text, or a failure whose text is shown unchanged.

#include <string>
#include <utility>

#include <tl/expected.hpp>

#include "tavra/base/io_error.hpp"

namespace tavra::desktop {

// A command's failure: the text the page shows, and whether the user's cancel ended the
// command (the page then shows its own cancel notice instead). Plain value.
struct CommandFailure {
  std::string text;
  bool cancelled = false;

  // Every failure but a cancel is its text alone, so a text converts implicitly.
  CommandFailure(std::string failure_text) : text(std::move(failure_text)) {}
  CommandFailure(const char* failure_text) : text(failure_text) {}
  CommandFailure(std::string failure_text, bool was_cancelled)
      : text(std::move(failure_text)), cancelled(was_cancelled) {}
  friend bool operator==(const CommandFailure&, const CommandFailure&) = default;
};

// A library error as a command's failure: its display text, a cancel when its kind is one.
inline CommandFailure command_failure(const IoError& error) {
  return CommandFailure(error.display(), error.kind == ErrorKind::cancelled);
}

using CommandResult = tl::expected<std::string, CommandFailure>;

}  // namespace tavra::desktop
