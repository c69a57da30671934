// tavra-bench-commands: runs the desktop's fetch, stage and publish commands from the command
// line, through the same runtime, state and operation slot as the application, for the
// benchmarks that weigh them against the library calls they wrap. Progress events go nowhere.
// The store is the desktop's (TAVRA_STORE, else <home>/.tavra); fetch saves desktop.json in
// <home>/.tavra.

#include <cstdio>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "app/app_handle.hpp"
#include "app/app_state.hpp"
#include "app/runtime.hpp"
#include "commands/fetch.hpp"
#include "commands/publish.hpp"
#include "commands/stage.hpp"

namespace {

using namespace tavra::desktop;

class NoPage final : public AppHandle {
 public:
  void emit(std::string_view, std::string) override {}
};

int usage() {
  std::fprintf(stderr,
               "usage: tavra-bench-commands fetch SERVER TOKEN BUILD_ID BUILD_ROOT GAME PLATFORM STREAM\n"
               "       tavra-bench-commands stage SERVER TOKEN DIR GAME\n"
               "       tavra-bench-commands publish SERVER TOKEN BUILD_ID GAME PLATFORM [STREAM]\n");
  return 2;
}

int answer(const CommandResult& result) {
  if (!result) {
    std::fprintf(stderr, "%s\n", result.error().text.c_str());
    return 1;
  }
  std::printf("%s\n", result->c_str());
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  const std::vector<std::string> a(argv + 1, argv + argc);
  if (a.empty()) return usage();
  Runtime rt;
  auto app = std::make_shared<NoPage>();
  if (a[0] == "fetch" && a.size() == 8) {
    AppState state(Session{a[1], a[2], a[4], a[5], {}});
    return answer(run_and_wait(rt, fetch(CommandContext{rt, state, app}, FetchRequest{a[3], a[6], a[7]})));
  }
  if (a[0] == "stage" && a.size() == 5) {
    AppState state(Session{a[1], a[2], "", a[4], {}});
    return answer(run_and_wait(rt, stage(CommandContext{rt, state, app}, a[3])));
  }
  if (a[0] == "publish" && (a.size() == 6 || a.size() == 7)) {
    AppState state(Session{a[1], a[2], "", a[4], {}});
    PublishRequest request;
    request.build_id = a[3];
    request.platform = a[5];
    if (a.size() == 7) request.stream = a[6];
    return answer(run_and_wait(rt, publish(CommandContext{rt, state, app}, request)));
  }
  return usage();
}
