#pragma once
// Where a checkout lands below the user's build root. Pure functions; thread-safe.

#include <string>
#include <string_view>

#include <tl/expected.hpp>

namespace tavra::desktop {

// A folder name from any text: trimmed of white space; every character other than an ASCII
// letter, digit, "-", "." or "_" becomes one "_"; leading and trailing "." removed, then
// leading and trailing "_"; "unnamed" when nothing is left. Never empty.
std::string sanitize_folder_name(std::string_view text);

// {trimmed build_root}/{game}/{platform}/{name}, each part sanitised; a name starting with
// "build:" gives builds/{first 8 bytes of the id, cut back to a character boundary}. The root
// is used as typed. Only computes the path. Fails with "choose a build root first".
tl::expected<std::string, std::string> checkout_destination(std::string_view build_root, std::string_view game,
                                                            std::string_view platform, std::string_view name);

}  // namespace tavra::desktop
