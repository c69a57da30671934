// tavra-bench checkout BUILD_ID DEST [SERVER GAME PLATFORM NAME]: checks a stored build (store
// at TAVRA_STORE, else <home>/.tavra) out into DEST with its marker and answers as a fetch does.

#include <cstdint>
#include <cstdio>

#include "commands.hpp"
#include "store_access.hpp"
#include "tavra/base/size_text.hpp"
#include "tavra/checkout.hpp"

namespace tavra::bench {

int cmd_checkout(const Args& args) {
  if (args.size() != 2 && args.size() != 6) {
    std::fprintf(stderr, "usage: tavra-bench checkout BUILD_ID DEST [SERVER GAME PLATFORM NAME]\n");
    return 2;
  }
  auto id = id_from_hex(args[0]);
  if (!id) {
    std::fprintf(stderr, "invalid build ID: %s\n", id.error().c_str());
    return 1;
  }
  auto store = open_store();
  if (!store) return report_error(store.error());
  CheckoutMarker marker{"local", "game", "platform", "build:" + args[0], args[0]};
  if (args.size() == 6) marker = {args[2], args[3], args[4], args[5], args[0]};
  OpHandle op;
  auto manifest = checkout_build(*store, *id, args[1], marker, op);
  if (!manifest) {
    std::fprintf(stderr, "%s\n", manifest.error().message.c_str());
    return 1;
  }
  std::uint64_t bytes = 0;
  for (const FileEntry& e : *manifest)
    for (const ChunkRef& c : e.chunks) bytes += c.len;
  std::printf("Fetched %zu files (%s) to %s\n", manifest->size(), fmt_bytes(bytes).c_str(), args[1].c_str());
  return 0;
}

}  // namespace tavra::bench
