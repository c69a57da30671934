/*
 * Builds IoError values for the platform layer: os_error maps an errno to a kind and the system's
 * text with the number appended, and other_error wraps a plain message with code 0.
 */
#include "os_error.hpp"

#include <cerrno>
#include <cstring>

namespace tavra::platform::detail {

namespace {

// Every errno without a case of its own becomes other.
ErrorKind kind_of(int err) {
  switch (err) {
    case ENOENT: return ErrorKind::not_found;
    case EACCES:
    case EPERM: return ErrorKind::permission_denied;
    case EEXIST: return ErrorKind::already_exists;
    case EPIPE: return ErrorKind::broken_pipe;
    case ETIMEDOUT: return ErrorKind::timed_out;
    case EINTR: return ErrorKind::interrupted;
    case EINVAL: return ErrorKind::invalid_input;
    default: return ErrorKind::other;
  }
}

}  // namespace

IoError os_error(int err) {
  char buf[256];
  // GNU strerror_r returns the text, which may or may not live in buf.
  const char* text = strerror_r(err, buf, sizeof buf);
  // For example ENOENT gives kind not_found and "No such file or directory (os error 2)".
  return IoError{kind_of(err), std::string(text) + " (os error " + std::to_string(err) + ")", err, std::nullopt};
}

IoError other_error(std::string message) { return IoError{ErrorKind::other, std::move(message), 0, std::nullopt}; }

}  // namespace tavra::platform::detail
