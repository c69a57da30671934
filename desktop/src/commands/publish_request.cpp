/*
 * Reads a PublishRequest from JSON text through the record reader, turning a failure into its
 * display text.
 */
#include "commands/publish_request.hpp"

namespace tavra::desktop {

tl::expected<PublishRequest, std::string> read_publish_request(std::string_view json_text) {
  auto request = json::read<PublishRequest>(json_text);
  if (!request) return tl::unexpected(request.error().display());
  return std::move(*request);
}

}  // namespace tavra::desktop
