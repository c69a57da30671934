// tavra-bench: runs one piece of the library from the command line, for benchmarks and by hand.

#include <cstdio>
#include <string>
#include <vector>

#include "commands.hpp"

namespace {

struct Subcommand {
  const char* name;
  const char* usage;
  int (*run)(const tavra::bench::Args&);
};

constexpr Subcommand kSubcommands[] = {
    {"hash", "hash FILE...", tavra::bench::cmd_hash},
    {"chunk", "chunk FILE MIN AVG MAX", tavra::bench::cmd_chunk},
    {"stage", "stage DIR", tavra::bench::cmd_stage},
    {"checkout", "checkout BUILD_ID DEST [SERVER GAME PLATFORM NAME]", tavra::bench::cmd_checkout},
    {"stats", "stats", tavra::bench::cmd_stats},
    {"prune", "prune KEEP [--dry-run]   (KEEP: how many of the newest manifests to keep)", tavra::bench::cmd_prune},
    {"share", "share OLD_ID NEW_ID   (chunk references of NEW that OLD also has)", tavra::bench::cmd_share},
    {"whoami", "whoami SERVER TOKEN", tavra::bench::cmd_whoami},
    {"games", "games SERVER TOKEN", tavra::bench::cmd_games},
    {"builds", "builds SERVER TOKEN [GAME] [LIMIT]", tavra::bench::cmd_builds},
    {"seed-chunks", "seed-chunks SERVER TOKEN COUNT SIZE   (uploads random chunks, prints their ids)", tavra::bench::cmd_seed_chunks},
    {"pull-chunks", "pull-chunks SERVER TOKEN IDFILE [THREADS]   (one Remote, 8 threads by default)", tavra::bench::cmd_pull_chunks},
    {"push", "push SERVER TOKEN BUILD_ID GAME PLATFORM", tavra::bench::cmd_push},
    {"pull", "pull SERVER TOKEN BUILD_ID", tavra::bench::cmd_pull},
    {"plan-fetch", "plan-fetch SERVER TOKEN BUILD_ID", tavra::bench::cmd_plan_fetch},
    {"plan-publish", "plan-publish SERVER TOKEN BUILD_ID", tavra::bench::cmd_plan_publish},
};

int usage() {
  std::fprintf(stderr, "usage: tavra-bench <subcommand> [args]\n");
  for (const auto& s : kSubcommands) std::fprintf(stderr, "  tavra-bench %s\n", s.usage);
  return 2;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) return usage();
  const std::string name = argv[1];
  tavra::bench::Args args(argv + 2, argv + argc);
  for (const auto& s : kSubcommands) {
    if (name == s.name) return s.run(args);
  }
  return usage();
}
