// Child process of crash_safety_test, which kills it at a random moment while it stages a
// folder or checks a build out, and of checkout_lock_test, which checks out beside it.
//
//   tavra_crash_child stage STORE DIR
//   tavra_crash_child checkout STORE BUILD_ID TARGET [NAME]
//
// The checkout's marker names the stream "live", or NAME when given.

#include <cstdio>
#include <string>

#include "tavra/checkout.hpp"
#include "tavra/scan.hpp"

namespace {

int failed(const tavra::IoError& err) {
  std::fprintf(stderr, "crash child: %s\n", err.message.c_str());
  return 1;
}

}  // namespace

int main(int argc, char** argv) {
  const std::string mode = argc > 1 ? argv[1] : "";
  if (!((mode == "stage" && argc == 4) || (mode == "checkout" && (argc == 5 || argc == 6)))) {
    std::fprintf(stderr, "usage: tavra_crash_child stage STORE DIR | checkout STORE BUILD_ID TARGET [NAME]\n");
    return 2;
  }
  auto store = tavra::Store::open(argv[2]);
  if (!store) return failed(store.error());
  tavra::OpHandle op;
  if (mode == "stage") {
    // Small chunks, so that a kill lands in the middle of a file's chunks.
    const tavra::ChunkerConfig chunker(4096, 16384, 65536);
    auto built = tavra::build_manifest(*store, argv[3], chunker, op);
    if (!built) return failed(built.error());
    return 0;
  }
  auto id = tavra::id_from_hex(argv[3]);
  if (!id) return failed(tavra::io_other(id.error()));
  const tavra::CheckoutMarker marker{"local", "game", "platform", argc == 6 ? argv[5] : "live", argv[3]};
  auto done = tavra::checkout_build(*store, *id, argv[4], marker, op);
  if (!done) return failed(done.error());
  return 0;
}
