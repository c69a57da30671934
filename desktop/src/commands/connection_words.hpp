#pragma once
// Server failures in words that say what to check, the client's own text after them.

#include <string>

#include "tavra/base/io_error.hpp"

namespace tavra::desktop {

// Whether the failure means that nothing accepted a connection at the server's address (the
// connection was refused, or the host name does not resolve).
bool nothing_answers(const IoError& err);

// "nothing answers at {server} — {raw}" when nothing_answers(err), else the error's display
// text unchanged.
std::string connection_words(const std::string& server, const IoError& err);

}  // namespace tavra::desktop
