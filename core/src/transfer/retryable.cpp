#include "tavra/transfer.hpp"

namespace tavra {

bool is_retryable(const IoError& error) {
  if (error.final) return false;
  switch (error.kind) {
    case ErrorKind::connection_reset:
    case ErrorKind::connection_aborted:
    case ErrorKind::broken_pipe:
    case ErrorKind::timed_out:
    case ErrorKind::interrupted:
    case ErrorKind::unexpected_eof:
      return true;
    default:
      break;
  }
  // A wrapped failure of the HTTP client: the HTTP module has judged it.
  return error.client_failure && error.client_failure->transient;
}

}  // namespace tavra
