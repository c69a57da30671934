#include <curl/curl.h>

#include "tavra/transfer.hpp"

namespace tavra {

bool is_retryable(const IoError& error) {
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
  // A wrapped failure of the HTTP client itself: only a timeout or a failure to connect.
  if (error.curl_code) {
    const auto code = static_cast<CURLcode>(*error.curl_code);
    return code == CURLE_OPERATION_TIMEDOUT || code == CURLE_COULDNT_CONNECT;
  }
  return false;
}

}  // namespace tavra
