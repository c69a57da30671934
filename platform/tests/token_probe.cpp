// Test helper: protects or checks a token in a process of its own.
//   token_probe protect <token> <lock_file>      prints the protected text
//   token_probe matches <stored> <expected>      exit 0 when the stored value unprotects to expected
// Failures print the error text and exit 2. The clear token is never printed.

#include <cstdio>
#include <string>

#include "tavra/platform/token_protection.hpp"

int main(int argc, char** argv) {
  if (argc != 4) {
    std::fputs("usage: token_probe protect <token> <lock_file> | matches <stored> <expected>\n", stderr);
    return 64;
  }
  const std::string command = argv[1];
  if (command == "protect") {
    auto r = tavra::platform::protect_token(argv[2], argv[3]);
    if (!r) {
      std::fputs(r.error().message.c_str(), stdout);
      return 2;
    }
    std::fputs(r->c_str(), stdout);
    return 0;
  }
  if (command == "matches") {
    auto r = tavra::platform::unprotect_token(argv[2]);
    if (!r) {
      std::fputs(r.error().message.c_str(), stdout);
      return 2;
    }
    return *r == argv[3] ? 0 : 1;
  }
  return 64;
}
