/*
 * Turns a CheckoutMarker into pretty JSON and back through the json::Record table below, and
 * writes it as the file kCheckoutMarkerFile. It can write either by path, making the folder first,
 * or through an open swap folder's handle. Both writers end in write_marker_to, which writes the
 * text, then a line feed, then tries to hide the file.
 */
#include "tavra/checkout_marker.hpp"

#include "file_writer.hpp"
#include "swap_folder.hpp"
#include "tavra/base/file_system.hpp"
#include "tavra/json.hpp"
#include "tavra/platform/hidden_file.hpp"

template <>
struct tavra::json::Record<tavra::CheckoutMarker> {
  static constexpr std::string_view name = "CheckoutMarker";
  // The one table serves both write_pretty and json::read, so each key written here is the key
  // read back.
  static constexpr auto fields = std::make_tuple(
      field("server", &CheckoutMarker::server), field("game", &CheckoutMarker::game),
      field("platform", &CheckoutMarker::platform), field("name", &CheckoutMarker::name),
      field("build_id", &CheckoutMarker::build_id));
};

namespace tavra {

namespace {

// A view over the string's own bytes, with no copy; it is only valid while `s`'s storage lives.
std::span<const std::uint8_t> bytes_of(std::string_view s) {
  return {reinterpret_cast<const std::uint8_t*>(s.data()), s.size()};
}

}  // namespace

std::string checkout_marker_json(const CheckoutMarker& marker) { return json::write_pretty(marker); }

IoResult<CheckoutMarker> read_checkout_marker_json(std::string_view text) {
  auto marker = json::read<CheckoutMarker>(text);
  // JSON errors become IoError, so callers of both readers see one error type.
  if (!marker) return fail(json::to_io_error(marker.error()));
  return std::move(*marker);
}

namespace {

// The text and a line feed as two writes, then hidden; closes `fd` in every case.
IoStatus write_marker_to(UniqueFd fd, const std::filesystem::path& path, const CheckoutMarker& marker) {
  const std::string text = checkout_marker_json(marker);
  IoStatus ok = write_all(fd.get(), bytes_of(text));
  if (ok) ok = write_all(fd.get(), bytes_of("\n"));
  // Left visible when hiding fails: the marker still does its job.
  if (ok) (void)platform::hide_file(path);
  // The descriptor is closed even after a failed write. A close error is reported only when the
  // writes succeeded, so the first failure is the one returned.
  auto closed = fd.close();
  if (ok && !closed) return closed;
  return ok;
}

}  // namespace

IoStatus write_checkout_marker(const std::filesystem::path& folder, const CheckoutMarker& marker) {
  if (auto ok = make_folders(path_text(folder)); !ok) return ok;
  const std::filesystem::path path = folder / kCheckoutMarkerFile;
  // 0666 is the mode asked for; the process umask narrows it as usual.
  auto fd = open_for_writing(path_text(path), 0666);
  if (!fd) return fail(std::move(fd.error()));
  return write_marker_to(std::move(*fd), path, marker);
}

IoStatus write_checkout_marker_into(const DirHandle& swap_folder, const std::filesystem::path& swap_path,
                                    const CheckoutMarker& marker) {
  auto fd = swap_folder.create_file(kCheckoutMarkerFile);
  // The descriptor comes from the swap folder's handle rather than a path, so the marker lands in
  // the folder this checkout claimed.
  if (!fd) return fail(name_taken_error(swap_folder, kCheckoutMarkerFile, kCheckoutMarkerFile, std::move(fd.error())));
  return write_marker_to(std::move(*fd), swap_path / kCheckoutMarkerFile, marker);
}

}  // namespace tavra
