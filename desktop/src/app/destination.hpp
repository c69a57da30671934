#pragma once
// Where a checkout lands below the user's build root. Thread-safe.

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

#include <tl/expected.hpp>

#include "tavra/checkout.hpp"

namespace tavra::desktop {

// A checkout name that starts with this names a pinned copy: "build:{id}".
inline constexpr std::string_view kPinnedPrefix = "build:";

// The longest file name the file systems in use allow.
inline constexpr std::size_t max_folder_name_bytes = 255;
// A checkout's own folder leaves room for its swap folder's suffix beside it.
inline constexpr std::size_t max_checkout_folder_name_bytes =
    max_folder_name_bytes - std::string_view(kSwapFolderSuffix).size();
// The longest path the system opens (4096 bytes with its terminating NUL), less that suffix.
inline constexpr std::size_t max_checkout_path_bytes = 4096 - 1 - std::string_view(kSwapFolderSuffix).size();

// The text rule (tavra/text_rule.hpp) for what a fetch records of the request: "platform
// contains a NUL character", "platform is longer than 1024 bytes", and the same of "stream
// name" for a name that is not a pinned copy's; none when both may be kept. Pure.
std::optional<std::string> checkout_text_error(std::string_view platform, std::string_view name);

// checkout_text_error, then whether every folder the checkout's place is made of fits a file
// name: "game folder name is longer than 255 bytes", "platform folder name is longer than 255
// bytes", "stream folder name is longer than 241 bytes" (the folder names after
// sanitize_folder_name); none when they all fit. What publish refuses too, so that every
// build published can be fetched. Pure.
std::optional<std::string> checkout_names_error(std::string_view game, std::string_view platform,
                                                std::string_view name);

// A folder name from any text: trimmed of white space; every character other than an ASCII
// letter, digit, "-", "." or "_" becomes one "_"; leading and trailing "." removed, then
// leading and trailing "_"; "unnamed" when nothing is left or only "." or "..". Never empty,
// never "." or "..". Pure.
std::string sanitize_folder_name(std::string_view text);

// {trimmed build_root}/{game}/{platform}/{name}, each part sanitised; a name starting with
// "build:" gives builds/{first 8 bytes of the id, cut back to a character boundary}. A
// relative root is joined to the current folder (not normalised), as settings.json stores it,
// so a recorded checkout means the same folder after a restart elsewhere. Only computes the
// path; reads the current folder. Fails with "choose a build root first", the text of
// checkout_names_error, "current folder unavailable: {system's text}", "current folder is not
// valid UTF-8", "invalid checkout folder name: {part}" for an added part that is empty, "."
// or "..", and "checkout folder path is longer than 4081 bytes" (a path the system could not
// open once the swap folder's suffix is added).
tl::expected<std::string, std::string> checkout_destination(std::string_view build_root, std::string_view game,
                                                            std::string_view platform, std::string_view name);

}  // namespace tavra::desktop
