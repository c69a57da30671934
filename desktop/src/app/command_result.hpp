#pragma once
// What every command answers the page: JSON text, or an error string shown unchanged.

#include <string>

#include <tl/expected.hpp>

namespace tavra::desktop {

using CommandResult = tl::expected<std::string, std::string>;

}  // namespace tavra::desktop
