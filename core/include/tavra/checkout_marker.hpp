#pragma once
// The marker file that a checkout keeps about itself: who owns the folder and which build
// it holds.

#include <filesystem>
#include <string>
#include <string_view>

#include "tavra/base/io_error.hpp"

namespace tavra {

// A plain value: safe to read from several threads at once, not to change while shared.
struct CheckoutMarker {
  std::string server;
  std::string game;
  std::string platform;
  std::string name;      // the stream, or "build:" + build id for a pinned copy
  std::string build_id;  // 32 lower-case hex characters
  friend bool operator==(const CheckoutMarker&, const CheckoutMarker&) = default;
};

// The marker's file name, directly inside the checkout folder.
inline constexpr const char* kCheckoutMarkerFile = ".tavra-checkout.json";

// The marker's text: a JSON object with the five keys in field order, indented by two
// spaces, one key per line, without the final line feed.
std::string checkout_marker_json(const CheckoutMarker& marker);

// Reads a marker: an object holding each of the five keys once as a string, in any order,
// other keys skipped; or an array of exactly the five strings in field order. Only white
// space may follow. Errors are of kind other with the JSON reader's message.
IoResult<CheckoutMarker> read_checkout_marker_json(std::string_view text);

// Creates `folder` (with missing parents), writes the marker file into it (text and a line
// feed), and marks the file hidden (a failure of that step is ignored).
IoStatus write_checkout_marker(const std::filesystem::path& folder, const CheckoutMarker& marker);

}  // namespace tavra
