// tavra-fake-server: the test build server as a program, for the demo and manual tests.

#include <signal.h>
#include <stdlib.h>

#include <cstdio>
#include <cstring>
#include <filesystem>
#include <iostream>
#include <string>

#include "tavra/testing/fake_server.hpp"

namespace {

constexpr const char* kUsage =
    "usage: tavra-fake-server [--port N] [--data DIR] [--token TOKEN:USER]... [--p4 USER:TICKET] [--seed-demo]\n";

// Splits at the first colon, so "a:b:c" gives "a" and "b:c". Fails when there is no colon or when
// either part is empty.
bool split_pair(const std::string& text, std::string& first, std::string& second) {
  auto colon = text.find(':');
  if (colon == std::string::npos || colon == 0) return false;
  first = text.substr(0, colon);
  second = text.substr(colon + 1);
  return !second.empty();
}

}  // namespace

int main(int argc, char** argv) {
  tavra::testing::FakeServerConfig config;
  config.request_log_limit = 0;  // nobody reads the log of a long-running server
  bool seed = false;
  bool temporary = false;
  // A valued option with nothing after it falls through to the usage branch, because each one is
  // taken only when a next argument exists.
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    const bool has_value = i + 1 < argc;
    if (arg == "--seed-demo") {
      seed = true;
    } else if (arg == "--port" && has_value) {
      char* end = nullptr;
      const long port = std::strtol(argv[++i], &end, 10);
      // `end` must reach the terminating null, so "80x" is refused, as are values outside 0 to
      // 65535.
      if (*end != '\0' || port < 0 || port > 65535) {
        std::cerr << "invalid port " << argv[i] << "\n";
        return 2;
      }
      config.port = static_cast<std::uint16_t>(port);
    } else if (arg == "--data" && has_value) {
      config.data_dir = argv[++i];
    } else if (arg == "--token" && has_value) {
      std::string token, user;
      if (!split_pair(argv[++i], token, user)) {
        std::cerr << "--token takes TOKEN:USER\n";
        return 2;
      }
      config.tokens.emplace_back(token, user);
    } else if (arg == "--p4" && has_value) {
      if (!split_pair(argv[++i], config.p4_user, config.p4_ticket)) {
        std::cerr << "--p4 takes USER:TICKET\n";
        return 2;
      }
    } else {
      std::cerr << kUsage;
      return 2;
    }
  }
  // Defaults apply only when the command line gave none: one demo token, and demo Perforce
  // credentials when --p4 was absent.
  if (config.tokens.empty()) config.tokens.emplace_back("tavra-demo-token", "demo");
  if (config.p4_user.empty()) {
    config.p4_user = "demo";
    config.p4_ticket = "demo-ticket";
  }
  config.p4_token = "tavra-p4-demo-token";
  if (config.data_dir.empty()) {
    // mkdtemp rewrites the six X's in place, so the array must be writable; only a folder made
    // here is removed on exit.
    char pattern[] = "/tmp/tavra-fake-server-XXXXXX";
    if (!mkdtemp(pattern)) {
      std::cerr << "cannot create a temporary folder: " << std::strerror(errno) << "\n";
      return 1;
    }
    config.data_dir = pattern;
    temporary = true;
  }
  // Checked before the server starts, so --seed-demo seeds only a folder that had no catalogue
  // yet, not one reused from an earlier run.
  const bool fresh = !std::filesystem::exists(config.data_dir / "builds.json");

  // Block the stop signals before any thread starts, so only sigwait below receives them.
  sigset_t stop_signals;
  sigemptyset(&stop_signals);
  sigaddset(&stop_signals, SIGINT);
  sigaddset(&stop_signals, SIGTERM);
  // The mask covers this thread, and threads the server starts later inherit it.
  pthread_sigmask(SIG_BLOCK, &stop_signals, nullptr);

  int status = 0;
  {
    // The server lives inside this block, so it is destroyed before the temporary folder is
    // removed.
    auto server = tavra::testing::FakeServer::start(config);
    if (!server) {
      std::cerr << server.error() << "\n";
      return 1;
    }
    if (seed && fresh) {
      if (auto r = tavra::testing::seed_demo(**server); !r) {
        std::cerr << "seeding failed: " << r.error() << "\n";
        return 1;
      }
    }
    std::printf("listening on 127.0.0.1:%u\n", static_cast<unsigned>((*server)->port()));
    std::fflush(stdout);
    std::cerr << "data in " << config.data_dir.string() << "\n";
    int received = 0;
    // Blocks until SIGINT or SIGTERM arrives; leaving the block then stops the server and exits
    // with 0.
    sigwait(&stop_signals, &received);
  }
  if (temporary) {
    std::error_code ec;
    std::filesystem::remove_all(config.data_dir, ec);
  }
  return status;
}
