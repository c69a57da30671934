#include "tavra/checkout_marker.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <system_error>

#include "file_writer.hpp"
#include "staging.hpp"
#include "tavra/json.hpp"
#include "tavra/platform/hidden_file.hpp"

template <>
struct tavra::json::Record<tavra::CheckoutMarker> {
  static constexpr std::string_view name = "CheckoutMarker";
  static constexpr auto fields = std::make_tuple(
      field("server", &CheckoutMarker::server), field("game", &CheckoutMarker::game),
      field("platform", &CheckoutMarker::platform), field("name", &CheckoutMarker::name),
      field("build_id", &CheckoutMarker::build_id));
};

namespace tavra {

namespace {

std::span<const std::uint8_t> bytes_of(std::string_view s) {
  return {reinterpret_cast<const std::uint8_t*>(s.data()), s.size()};
}

}  // namespace

std::string checkout_marker_json(const CheckoutMarker& marker) { return json::write_pretty(marker); }

IoResult<CheckoutMarker> read_checkout_marker_json(std::string_view text) {
  auto marker = json::read<CheckoutMarker>(text);
  if (!marker) return fail(json::to_io_error(marker.error()));
  return std::move(*marker);
}

namespace {

// The text and a line feed as two writes, then hidden; closes `fd` in every case.
IoStatus write_marker_to(int fd, const std::filesystem::path& path, const CheckoutMarker& marker) {
  const std::string text = checkout_marker_json(marker);
  IoStatus ok = write_all(fd, bytes_of(text));
  if (ok) ok = write_all(fd, bytes_of("\n"));
  // Left visible when hiding fails: the marker still does its job.
  if (ok) (void)platform::hide_file(path);
  if (::close(fd) != 0 && ok && errno != EINTR) return fail(io_from_errno(errno));
  return ok;
}

}  // namespace

IoStatus write_checkout_marker(const std::filesystem::path& folder, const CheckoutMarker& marker) {
  std::error_code ec;
  std::filesystem::create_directories(folder, ec);
  if (ec) return fail(io_from_errno(ec.value()));
  const std::filesystem::path path = folder / kCheckoutMarkerFile;
  const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
  if (fd < 0) return fail(io_from_errno(errno));
  return write_marker_to(fd, path, marker);
}

IoStatus write_checkout_marker_into(const DirHandle& staging, const std::filesystem::path& staging_path,
                                    const CheckoutMarker& marker) {
  const int fd = ::openat(staging.fd(), kCheckoutMarkerFile, O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666);
  if (fd < 0) {
    return fail(name_taken_error(staging.fd(), kCheckoutMarkerFile, kCheckoutMarkerFile, io_from_errno(errno)));
  }
  return write_marker_to(fd, staging_path / kCheckoutMarkerFile, marker);
}

}  // namespace tavra
