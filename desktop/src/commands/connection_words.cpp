#include "commands/connection_words.hpp"

namespace tavra::desktop {

namespace {

// libcurl's codes for a host name that does not resolve and a connection that nobody accepts.
constexpr int kCurlCouldNotResolveHost = 6;
constexpr int kCurlCouldNotConnect = 7;

}  // namespace

bool nothing_answers(const IoError& err) {
  if (err.kind == ErrorKind::connection_refused) return true;
  return err.client_failure &&
         (err.client_failure->code == kCurlCouldNotResolveHost || err.client_failure->code == kCurlCouldNotConnect);
}

std::string connection_words(const std::string& server, const IoError& err) {
  const std::string& raw = err.display();
  if (nothing_answers(err)) return "nothing answers at " + server + " \u2014 " + raw;
  return raw;
}

}  // namespace tavra::desktop
