#pragma once
// The library's error value: a kind plus the text that reaches the user.

#include <optional>
#include <string>
#include <string_view>

#include <tl/expected.hpp>

namespace tavra {

// Mirrors the usual I/O error kinds; the program's own failures use `other`.
enum class ErrorKind {
  not_found,
  permission_denied,
  already_exists,
  connection_refused,
  connection_reset,
  connection_aborted,
  broken_pipe,
  timed_out,
  interrupted,
  unexpected_eof,
  write_zero,
  invalid_data,
  invalid_input,
  other,
};

struct IoError {
  ErrorKind kind = ErrorKind::other;
  // The display text: a message, or the text of the wrapped failure.
  std::string message;
  // errno of a system failure, 0 when the error did not come from the system.
  int os_code = 0;
  // The libcurl result code of a wrapped HTTP-client failure, when there is one.
  std::optional<int> curl_code;

  const std::string& display() const { return message; }
};

template <class T>
using IoResult = tl::expected<T, IoError>;
using IoStatus = tl::expected<void, IoError>;

// An error of kind other with the given text.
IoError io_other(std::string message);
// An error of the given kind with the given text.
IoError io_error(ErrorKind kind, std::string message);
// A system failure: kind from errno, text as the system words it ("No such file or directory (os error 2)").
IoError io_from_errno(int err);
// Kind mapped from errno.
ErrorKind kind_from_errno(int err);
// Same error with "{prefix}: " in front of its text; kind and codes kept.
IoError io_prefixed(std::string_view prefix, IoError err);

inline tl::unexpected<IoError> fail(IoError err) { return tl::unexpected<IoError>(std::move(err)); }
inline tl::unexpected<IoError> fail_other(std::string message) { return tl::unexpected<IoError>(io_other(std::move(message))); }

}  // namespace tavra
