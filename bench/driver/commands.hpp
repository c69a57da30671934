#pragma once
// Subcommands of tavra-bench. Each takes the arguments after its name and returns the exit code.

#include <string>
#include <vector>

namespace tavra::bench {

using Args = std::vector<std::string>;

int cmd_hash(const Args& args);
int cmd_chunk(const Args& args);
int cmd_stage(const Args& args);
int cmd_checkout(const Args& args);
int cmd_stats(const Args& args);
int cmd_prune(const Args& args);
int cmd_share(const Args& args);
int cmd_whoami(const Args& args);
int cmd_games(const Args& args);
int cmd_builds(const Args& args);
int cmd_seed_chunks(const Args& args);
int cmd_pull_chunks(const Args& args);

int cmd_push(const Args& args);
int cmd_pull(const Args& args);
int cmd_plan_fetch(const Args& args);
int cmd_plan_publish(const Args& args);

}  // namespace tavra::bench
