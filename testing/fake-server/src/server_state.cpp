/*
 * Looks up a token's user under the shared mutex and saves the catalogue into the data folder.
 * Also builds replies: only text_reply picks its status, and only file_reply names a file to
 * stream instead of holding a body.
 */
#include "server_state.hpp"

#include <ctime>

namespace tavra::testing {

std::optional<std::string> ServerState::user_of(const std::string& token) {
  std::lock_guard lock(mutex);
  auto it = tokens.find(token);
  if (it == tokens.end()) return std::nullopt;
  return it->second;
}

tl::expected<void, std::string> ServerState::persist() { return save_catalogue(data_dir, catalogue); }

Reply text_reply(int status, std::string text) { return Reply{status, std::move(text), "text/plain", {}, 0}; }
Reply json_reply(std::string json) { return Reply{200, std::move(json), "application/json", {}, 0}; }
Reply bytes_reply(std::string bytes) { return Reply{200, std::move(bytes), "application/octet-stream", {}, 0}; }
Reply file_reply(std::filesystem::path file, std::uint64_t size) {
  return Reply{200, {}, "application/octet-stream", std::move(file), size};
}

// Whole seconds since the Unix epoch, from the wall clock.
std::int64_t unix_now() { return static_cast<std::int64_t>(std::time(nullptr)); }

}  // namespace tavra::testing
