#pragma once
// Error values built inside the platform layer, which sits below the module that owns
// the shared io_error helpers; the texts match theirs.

#include <string>

#include "tavra/io_error.hpp"

namespace tavra::platform::detail {

// A system failure from errno, worded as the system words it ("... (os error N)").
IoError os_error(int err);
// An error of kind other with the given text.
IoError other_error(std::string message);

}  // namespace tavra::platform::detail
