// tavra-desktop: gathers the saved state into the one AppState, hands it and the command
// dispatcher to the window host, and runs the window until it closes.
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>
#include <utility>

#include "app/app_state.hpp"
#include "app/runtime.hpp"
#include "app/start_session.hpp"
#include "commands/dispatch.hpp"
#include "host/host.hpp"
#include "page_assets.hpp"

int main() {
  using namespace tavra::desktop;
  // Before any thread exists and before GTK and WebKit start: start-up reads the environment and
  // takes TAVRA_TOKEN out of it, so the web engine's processes, spawned later, never see it.
  AppState state(load_start_session());

  HostConfig config;  // the window, named "main", on /index.html of the page's assets
  config.assets = page_assets();
  auto host = Host::create(std::move(config));
  if (!host) return report_host_failure(host.error());

  Runtime runtime;
  CommandContext context{runtime, state, (*host)->app_handle()};
  (*host)->set_command_handler([&context](std::string_view name, std::string args, Responder responder) {
    return dispatch_command(context, name, std::move(args), std::move(responder));
  });
  (*host)->run();

  // Closing the window ends the process at once: a running operation is abandoned, not waited
  // for (destroying the runtime would wait for its job), and every command has already saved
  // what it changed.
  std::fflush(nullptr);
  std::_Exit(0);
}
