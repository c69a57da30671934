// tavra-bench stage DIR: scans DIR with the stage command's chunk sizes into the store at
// TAVRA_STORE (else <home>/.tavra) and prints the summary as one compact JSON object.

#include <cinttypes>
#include <cstdio>

#include "commands.hpp"
#include "store_access.hpp"
#include "tavra/scan.hpp"

namespace tavra::bench {

int cmd_stage(const Args& args) {
  if (args.size() != 1) {
    std::fprintf(stderr, "usage: tavra-bench stage DIR\n");
    return 2;
  }
  auto store = open_store();
  if (!store) return report_error(store.error());
  OpHandle op;
  auto summary = build_manifest(*store, args[0], stage_chunker(), op);
  if (!summary) {
    std::fprintf(stderr, "%s\n", summary.error().message.c_str());
    return 1;
  }
  // The id is hex and the rest are integers, so nothing needs escaping.
  std::printf("{\"id\":\"%s\",\"files\":%" PRIu64 ",\"bytes\":%" PRIu64 ",\"chunks\":%" PRIu64 "}\n",
              id_to_hex(summary->id).c_str(), summary->files, summary->bytes, summary->chunks);
  return 0;
}

}  // namespace tavra::bench
