/*
 * Fills a string with count bytes from OpenSSL's RAND_bytes and reports OpenSSL's queued error
 * text on failure.
 */
#include "tavra/platform/random_bytes.hpp"

#include <openssl/err.h>
#include <openssl/rand.h>

#include <limits>

namespace tavra::platform {

IoResult<std::string> random_bytes(std::size_t count) {
  // RAND_bytes takes an int length, so larger counts are refused before the cast.
  if (count > static_cast<std::size_t>(std::numeric_limits<int>::max())) {
    return fail(io_other("too many random bytes asked for: " + std::to_string(count)));
  }
  std::string out(count, '\0');
  if (RAND_bytes(reinterpret_cast<unsigned char*>(out.data()), static_cast<int>(count)) == 1) return out;
  const unsigned long code = ERR_get_error();
  char text[256] = "unknown error";
  if (code != 0) ERR_error_string_n(code, text, sizeof text);
  // Clearing the queue keeps this failure from turning up in a later ERR_get_error.
  ERR_clear_error();
  return fail(io_other(text));
}

}  // namespace tavra::platform
