// Child process of storage_test, which kills it at varied moments while it deletes a
// checkout. Runs delete_checkout for a session whose only target is the one named, with the
// desktop.json and store of the environment it inherits.
//
//   tavra_delete_child BUILD_ROOT GAME PLATFORM NAME PATH BUILD_ID

#include <cstdio>

#include "app/app_state.hpp"
#include "app/command_context.hpp"
#include "app/runtime.hpp"
#include "commands/storage.hpp"

int main(int argc, char** argv) {
  using namespace tavra::desktop;
  if (argc != 7) {
    std::fprintf(stderr, "usage: tavra_delete_child BUILD_ROOT GAME PLATFORM NAME PATH BUILD_ID\n");
    return 2;
  }
  const LocalTarget target{argv[2], argv[3], argv[4], argv[5], argv[6]};
  AppState state(Session{"", "", argv[1], "", {target}});
  Runtime rt;
  auto reply = run_and_wait(rt, delete_checkout(CommandContext{rt, state, nullptr}, target.path));
  if (!reply) {
    std::fprintf(stderr, "delete child: %s\n", reply.error().text.c_str());
    return 1;
  }
  return 0;
}
