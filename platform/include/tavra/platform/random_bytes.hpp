#pragma once
// Bytes from the system's cryptographic random source.

#include <cstddef>
#include <string>

#include "tavra/base/io_error.hpp"

namespace tavra::platform {

// `count` random bytes, fit for keys and nonces. Fails with the random source's own text when
// it has none to give. Thread-safe.
IoResult<std::string> random_bytes(std::size_t count);

}  // namespace tavra::platform
