/*
 * Parses JSON text into a FetchRequest through the record reader; any read error becomes its
 * display text.
 */
#include "commands/fetch_request.hpp"

namespace tavra::desktop {

tl::expected<FetchRequest, std::string> read_fetch_request(std::string_view json_text) {
  auto request = json::read<FetchRequest>(json_text);
  if (!request) return tl::unexpected(request.error().display());
  return std::move(*request);
}

}  // namespace tavra::desktop
