#pragma once
// Where a checkout lands below the user's build root. Thread-safe.

#include <string>
#include <string_view>

#include <tl/expected.hpp>

namespace tavra::desktop {

// A folder name from any text: trimmed of white space; every character other than an ASCII
// letter, digit, "-", "." or "_" becomes one "_"; leading and trailing "." removed, then
// leading and trailing "_"; "unnamed" when nothing is left or only "." or "..". Never empty,
// never "." or "..". Pure.
std::string sanitize_folder_name(std::string_view text);

// {trimmed build_root}/{game}/{platform}/{name}, each part sanitised; a name starting with
// "build:" gives builds/{first 8 bytes of the id, cut back to a character boundary}. A
// relative root is joined to the current folder (not normalised), as settings.json stores it,
// so a recorded checkout means the same folder after a restart elsewhere. Only computes the
// path; reads the current folder. Fails with "choose a build root first", "current folder
// unavailable: {system's text}", "current folder is not valid UTF-8", and with "invalid
// checkout folder name: {part}" for an added part that is empty, "." or "..".
tl::expected<std::string, std::string> checkout_destination(std::string_view build_root, std::string_view game,
                                                            std::string_view platform, std::string_view name);

}  // namespace tavra::desktop
