// tavra-desktop-test-host: the test build of the host (WebDriver automation allowed, dialogs
// answerable from the environment) on the host tests' own page, with a few trivial commands.
// Usage: tavra-desktop-test-host [--page /bench.html] [--exit-after-report] [--exit-on-ready]
#include <dirent.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <vector>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <string>

#include "host/host.hpp"
#include "host_test_page.hpp"

namespace {

using tavra::desktop::Responder;

// Resident memory of a process in KiB, from /proc; 0 when unknown.
long resident_kib(const std::string& pid) {
  // The pid may be "self" as well as a number, since /proc/self names the calling process; an
  // unreadable file reads no lines and so yields 0.
  std::ifstream status("/proc/" + pid + "/status");
  std::string line;
  while (std::getline(status, line)) {
    // strtol skips the blanks after the six-character prefix and stops at " kB", so "VmRSS:
    // 51234 kB" gives 51234; processes without a VmRSS line fall through to 0.
    if (line.rfind("VmRSS:", 0) == 0) return std::strtol(line.c_str() + 6, nullptr, 10);
  }
  return 0;
}

// The resident memory of the web engine's helper processes started by this one.
long children_resident_kib() {
  long total = 0;
  const std::string self = std::to_string(getpid());
  DIR* proc = opendir("/proc");
  if (proc == nullptr) return 0;
  while (dirent* entry = readdir(proc)) {
    const std::string pid = entry->d_name;
    // Only all-digit names are processes; "self", "." and the other /proc entries are skipped.
    if (pid.find_first_not_of("0123456789") != std::string::npos) continue;
    std::ifstream stat("/proc/" + pid + "/stat");
    std::string content((std::istreambuf_iterator<char>(stat)), std::istreambuf_iterator<char>());
    // The command name in parentheses may itself hold spaces or ')', so the last ')' marks where
    // the fixed fields begin.
    const auto close_paren = content.rfind(')');
    if (close_paren == std::string::npos) continue;
    char state = 0;
    long parent = 0;
    // The two fields after the name are the state and the parent pid; only direct children are
    // summed, not their own children.
    if (std::sscanf(content.c_str() + close_paren + 1, " %c %ld", &state, &parent) == 2 &&
        std::to_string(parent) == self) {
      total += resident_kib(pid);
    }
  }
  closedir(proc);
  return total;
}

}  // namespace

int main(int argc, char** argv) {
  // Taken before the host exists, so first-call-ms covers host creation and page load up to the
  // page's first call.
  const auto started = std::chrono::steady_clock::now();
  tavra::desktop::HostConfig config;
  config.assets = tavra::desktop::host_test_page();
  bool exit_after_report = false;
  bool exit_on_ready = false;
  // Unknown arguments are ignored, as is a trailing --page with no value.
  for (int i = 1; i < argc; ++i) {
    if (std::strcmp(argv[i], "--page") == 0 && i + 1 < argc) {
      config.window.page = argv[++i];
    } else if (std::strcmp(argv[i], "--exit-after-report") == 0) {
      exit_after_report = true;
    } else if (std::strcmp(argv[i], "--exit-on-ready") == 0) {
      exit_on_ready = true;
    }
  }
  auto created = tavra::desktop::Host::create(config);
  if (!created) return tavra::desktop::report_host_failure(created.error());
  tavra::desktop::Host& host = **created;
  auto app = host.app_handle();
  // The page awaits each call before the next, so the gaps between arrivals are round trips.
  std::vector<std::chrono::steady_clock::time_point> arrivals;

  host.set_command_handler([&](std::string_view name, std::string args, Responder responder) {
    if (name == "ready") {
      const double ms = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - started).count();
      std::printf("first-call-ms %.1f\n", ms);
      std::fflush(stdout);
      responder.respond("null");
      if (exit_on_ready) host.close();
    } else if (name == "noop") {
      arrivals.push_back(std::chrono::steady_clock::now());
      responder.respond("null");
    } else if (name == "bench-start") {
      // Restarts the series with the start time as its first point, so the first gap is
      // bench-start to the first noop.
      arrivals.assign(1, std::chrono::steady_clock::now());
      responder.respond("null");
    } else if (name == "echo") {
      responder.respond(args);
    } else if (name == "emit") {
      app->emit("test-event", args);
      responder.respond("null");
    } else if (name == "memory") {
      const long own = resident_kib("self");
      const long helpers = children_resident_kib();
      responder.respond("{\"own_kib\":" + std::to_string(own) + ",\"helpers_kib\":" + std::to_string(helpers) + "}");
    } else if (name == "bench-report") {
      const long own = resident_kib("self");
      const long helpers = children_resident_kib();
      std::vector<double> gaps;
      // n arrivals give n - 1 gaps, each one round trip.
      for (std::size_t i = 1; i < arrivals.size(); ++i) {
        gaps.push_back(std::chrono::duration<double, std::milli>(arrivals[i] - arrivals[i - 1]).count());
      }
      std::sort(gaps.begin(), gaps.end());
      // Nearest-rank by truncation: with 100 gaps, q = 0.5 picks index 49 and q = 0.99 picks index
      // 98; no gaps reports 0.
      const auto rank = [&](double q) { return gaps.empty() ? 0.0 : gaps[static_cast<std::size_t>(q * (gaps.size() - 1))]; };
      // The page's arguments are printed as they came, unparsed JSON included.
      std::printf("bench round trips %zu median_ms %.3f p99_ms %.3f page %s own_rss_kib %ld helpers_rss_kib %ld\n",
                  gaps.size(), rank(0.5), rank(0.99), args.c_str(), own, helpers);
      std::fflush(stdout);
      responder.respond("null");
      if (exit_after_report) host.close();
    } else if (name == "quit") {
      responder.respond("null");
      host.close();
    } else {
      // Unhandled names return false, which the host answers as an unknown command.
      return false;
    }
    return true;
  });
  host.run();
  return 0;
}
