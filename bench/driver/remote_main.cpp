// tavra-bench-remote: the bench driver's subcommands that talk to a server. tavra-bench hands
// these names on to it, so scripts may call either program.

#include <string>

#include "commands.hpp"
#include "subcommand.hpp"

namespace {

using tavra::bench::Subcommand;

// tavra-bench's kRemoteNames lists these same names, so calls made through it arrive here via
// execv, and find_subcommand matches argv[1] against them.
constexpr Subcommand kRemote[] = {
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

}  // namespace

int main(int argc, char** argv) {
  // The usage names the program tavra-bench, since scripts may call either driver; the exit code
  // is 2.
  if (argc < 2) return tavra::bench::print_usage("tavra-bench", kRemote);
  if (const auto* s = tavra::bench::find_subcommand(argv[1], kRemote)) {
    return s->run(tavra::bench::Args(argv + 2, argv + argc));
  }
  // An unknown name prints the same usage and exits with 2.
  return tavra::bench::print_usage("tavra-bench", kRemote);
}
