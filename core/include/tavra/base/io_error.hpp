#pragma once
// The library's error value: a kind plus the text that reaches the user. A plain value, safe
// to copy and to hand between threads.

#include <optional>
#include <string>
#include <string_view>

#include <tl/expected.hpp>

namespace tavra {

// Mirrors the usual I/O error kinds, plus two of the program's own (a cancel, and data that does
// not match its content identifier); every other failure of the program uses `other`.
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
  cancelled,     // the user's cancel ended the operation: made by fetch_cancelled or operation_cancelled,
                 // or the HTTP client's "request cancelled" for a request whose cancel flag was set
  corrupt_data,  // bytes that do not hash to their identifier ("chunk {} corrupt in transit", ...)
  other,
};

// A failure of the HTTP client carried inside an error. The HTTP module fills it in and alone
// judges whether the failure is transient.
// A plain value: safe to read from several threads at once, not to change while shared.
struct ClientFailure {
  int code = 0;            // the client's own code for the failure; 0 when it never reached the client
  bool transient = false;  // a time limit or a failure to connect: trying again may succeed
  friend bool operator==(const ClientFailure&, const ClientFailure&) = default;
};

struct IoError {
  ErrorKind kind = ErrorKind::other;
  // The display text: a message, or the text of the wrapped failure.
  std::string message;
  // errno of a system failure, 0 when the error did not come from the system.
  int os_code = 0;
  // The status of a server reply that failed by its status ("http 503: busy"), when it did.
  std::optional<int> http_status;
  // The wrapped failure of the HTTP client, when the error is one.
  std::optional<ClientFailure> client_failure;
  // Trying again cannot help, whatever the kind says: the local store's own failure while a
  // download writes into it, for one.
  bool final = false;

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
// A failure of the system at `path`, with the place it belongs to in words in front:
// "local store {path}: {text}" and "checkout folder {path}: {text}" ("No space left on device
// (os error 28)" alone says neither what nor where). Kind and codes kept. An error that did
// not come from the system (no os_code) says what is wrong already and is returned unchanged.
IoError in_local_store(std::string_view path, IoError err);
IoError in_checkout_folder(std::string_view path, IoError err);
// Same error, marked final: no attempt is repeated after it.
IoError io_final(IoError err);
// The user's cancel of a fetch ("fetch cancelled") and of any other operation ("operation
// cancelled"), both of kind cancelled.
IoError fetch_cancelled();
IoError operation_cancelled();

inline tl::unexpected<IoError> fail(IoError err) { return tl::unexpected<IoError>(std::move(err)); }
inline tl::unexpected<IoError> fail_other(std::string message) { return tl::unexpected<IoError>(io_other(std::move(message))); }

}  // namespace tavra
