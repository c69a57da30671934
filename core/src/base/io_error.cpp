/*
 * Builds IoError values. Plain ones carry os_code 0, and ones from errno carry the code, a kind
 * and the system's text. They can be given a place prefix, marked final, or made into either
 * cancellation.
 */
#include "tavra/base/io_error.hpp"

#include <cerrno>
#include <cstring>

namespace tavra {

// os_code 0 marks errors not raised by the system; at_place relies on this.
IoError io_other(std::string message) { return IoError{ErrorKind::other, std::move(message), 0, std::nullopt, std::nullopt}; }

IoError io_error(ErrorKind kind, std::string message) { return IoError{kind, std::move(message), 0, std::nullopt, std::nullopt}; }

// Only the codes listed here get their own kind; every other errno becomes other.
ErrorKind kind_from_errno(int err) {
  switch (err) {
    case ENOENT: return ErrorKind::not_found;
    case EACCES:
    case EPERM: return ErrorKind::permission_denied;
    case EEXIST: return ErrorKind::already_exists;
    case ECONNREFUSED: return ErrorKind::connection_refused;
    case ECONNRESET: return ErrorKind::connection_reset;
    case ECONNABORTED: return ErrorKind::connection_aborted;
    case EPIPE: return ErrorKind::broken_pipe;
    case ETIMEDOUT: return ErrorKind::timed_out;
    case EINTR: return ErrorKind::interrupted;
    case EINVAL: return ErrorKind::invalid_input;
    default: return ErrorKind::other;
  }
}

IoError io_from_errno(int err) {
  char buf[256];
  // GNU strerror_r returns the text, which may or may not live in buf.
  const char* text = strerror_r(err, buf, sizeof buf);
  // The message ends in "(os error N)", and the raw number also stays in os_code for callers that
  // test it, as folder_walk does.
  return IoError{kind_from_errno(err), std::string(text) + " (os error " + std::to_string(err) + ")", err,
                 std::nullopt, std::nullopt};
}

IoError io_prefixed(std::string_view prefix, IoError err) {
  err.message = std::string(prefix) + ": " + err.message;
  return err;
}

namespace {

IoError at_place(std::string_view place, std::string_view path, IoError err) {
  // Only system errors get the place, because their text alone does not say which path failed:
  // in_local_store("/s/a", e) gives "local store /s/a: " followed by e's message.
  if (err.os_code == 0) return err;
  std::string prefix(place);
  prefix += ' ';
  prefix += path;
  return io_prefixed(prefix, std::move(err));
}

}  // namespace

IoError in_local_store(std::string_view path, IoError err) { return at_place("local store", path, std::move(err)); }

IoError in_checkout_folder(std::string_view path, IoError err) {
  return at_place("checkout folder", path, std::move(err));
}

// A final error is never retried (is_retryable).
IoError io_final(IoError err) {
  err.final = true;
  return err;
}

// Both cancellations share the kind cancelled and differ only in their message.
IoError fetch_cancelled() { return io_error(ErrorKind::cancelled, "fetch cancelled"); }

IoError operation_cancelled() { return io_error(ErrorKind::cancelled, "operation cancelled"); }

}  // namespace tavra
