// tavra-bench: runs one piece of the library from the command line, for benchmarks and by hand.
// The subcommands that talk to a server live in tavra-bench-remote beside it and are handed on
// to it: only that program links libcurl, whose ~30 libraries would otherwise add tens of
// milliseconds of start-up to every hash and chunk timing.

#include <unistd.h>

#include <climits>
#include <cstdio>
#include <string>
#include <vector>

#include "commands.hpp"
#include "subcommand.hpp"

namespace {

using tavra::bench::Subcommand;

constexpr Subcommand kLocal[] = {
    {"hash", "hash FILE...", tavra::bench::cmd_hash},
    {"chunk", "chunk FILE MIN AVG MAX", tavra::bench::cmd_chunk},
    {"stage", "stage DIR", tavra::bench::cmd_stage},
    {"checkout", "checkout BUILD_ID DEST [SERVER GAME PLATFORM NAME]", tavra::bench::cmd_checkout},
    {"stats", "stats", tavra::bench::cmd_stats},
    {"prune", "prune KEEP [--dry-run]   (KEEP: how many of the newest manifests to keep)", tavra::bench::cmd_prune},
    {"share", "share OLD_ID NEW_ID   (chunk references of NEW that OLD also has)", tavra::bench::cmd_share},
};

constexpr const char* kRemoteNames[] = {"whoami", "games", "builds", "seed-chunks", "pull-chunks", "push", "pull", "plan-fetch", "plan-publish"};

bool is_remote(const std::string& name) {
  for (const char* r : kRemoteNames) {
    if (name == r) return true;
  }
  return false;
}

// Replaces this process with tavra-bench-remote from this program's own folder.
int hand_on(char** argv) {
  char self[PATH_MAX];
  const ssize_t n = readlink("/proc/self/exe", self, sizeof self - 1);
  if (n <= 0) {
    std::perror("tavra-bench: /proc/self/exe");
    return 1;
  }
  std::string path(self, static_cast<std::size_t>(n));
  path = path.substr(0, path.rfind('/') + 1) + "tavra-bench-remote";
  argv[0] = path.data();
  execv(path.c_str(), argv);
  std::perror(("tavra-bench: " + path).c_str());
  return 1;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) return tavra::bench::print_usage("tavra-bench", kLocal);
  const std::string name = argv[1];
  if (const auto* s = tavra::bench::find_subcommand(name, kLocal)) {
    return s->run(tavra::bench::Args(argv + 2, argv + argc));
  }
  if (is_remote(name)) return hand_on(argv);
  tavra::bench::print_usage("tavra-bench", kLocal);
  std::fprintf(stderr, "  (server subcommands: run tavra-bench-remote for their usage)\n");
  return 2;
}
