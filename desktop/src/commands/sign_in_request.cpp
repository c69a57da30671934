/*
 * Parses the JSON text of both sign-in requests through one shared template, so both report
 * failures the same way.
 */
#include "commands/sign_in_request.hpp"

namespace tavra::desktop {

namespace {

template <class T>
tl::expected<T, std::string> read_request(std::string_view json_text) {
  json::Result<T> read = json::read<T>(json_text);
  // Only the reader's displayed text is kept, naming the field and its position.
  if (!read) return tl::unexpected(read.error().display());
  return std::move(*read);
}

}  // namespace

tl::expected<LoginRequest, std::string> read_login_request(std::string_view json_text) {
  return read_request<LoginRequest>(json_text);
}

tl::expected<P4LoginRequest, std::string> read_p4_login_request(std::string_view json_text) {
  return read_request<P4LoginRequest>(json_text);
}

}  // namespace tavra::desktop
