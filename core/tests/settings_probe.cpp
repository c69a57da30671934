// Test helper: uses the saved login from a process of its own.
//   settings_probe load-matches <server> <token>   exit 0 when load_login gives exactly these,
//                                                 1 when it gives something else, 3 for none
//   settings_probe save <server> <token>           exit 0, or the error text and exit 2
// The clear token is never printed.

#include <cstdio>
#include <string>

#include "tavra/saved_login.hpp"

int main(int argc, char** argv) {
  if (argc != 4) {
    std::fputs("usage: settings_probe load-matches|save <server> <token>\n", stderr);
    return 64;
  }
  const std::string command = argv[1];
  if (command == "load-matches") {
    auto login = tavra::load_login();
    if (!login) return 3;
    return login->server == argv[2] && login->token == argv[3] ? 0 : 1;
  }
  if (command == "save") {
    auto saved = tavra::save_login({argv[2], argv[3]});
    if (!saved) {
      std::fputs(saved.error().message.c_str(), stdout);
      return 2;
    }
    return 0;
  }
  return 64;
}
