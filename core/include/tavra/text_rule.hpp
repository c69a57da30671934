#pragma once
// The rule for the texts a user types or a settings file holds that later become a path, a
// URL or a name: no NUL byte (the system would cut the text there) and a bounded length (every
// later answer, file and request carries it whole).
//
// Pure functions; thread-safe.

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

namespace tavra {

// Generous for every real value, small enough that no answer or settings file grows large.
inline constexpr std::size_t max_server_url_bytes = 8192;
inline constexpr std::size_t max_build_root_bytes = 4096;
inline constexpr std::size_t max_game_name_bytes = 1024;
// Sent whole in every request's header; servers refuse much less already.
inline constexpr std::size_t max_access_token_bytes = 8192;
// A build's platform, stream name, version, source revision or configuration.
inline constexpr std::size_t max_build_field_bytes = 1024;
inline constexpr std::size_t max_release_note_bytes = 65536;

// "{what} contains a NUL character" when `text` holds a zero byte, else "{what} is longer than
// {limit} bytes" when it is longer, else none.
std::optional<std::string> text_rule_error(std::string_view what, std::string_view text, std::size_t limit);

}  // namespace tavra
