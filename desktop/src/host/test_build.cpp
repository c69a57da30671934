// The test build of the host only: WebDriver automation, the call log and dialog answers from
// the environment.
#include <chrono>
#include <cstdio>
#include <cstdlib>

#include "host/host_state.hpp"

namespace tavra::desktop {

namespace {

WebKitWebView* on_create_web_view(WebKitAutomationSession*, gpointer data) {
  // The one window is the session's browsing context.
  return static_cast<Host::Core*>(data)->view;
}

void on_automation_started(WebKitWebContext*, WebKitAutomationSession* session, gpointer data) {
  g_autoptr(WebKitApplicationInfo) info = webkit_application_info_new();
  webkit_application_info_set_name(info, "tavra-desktop");
  webkit_application_info_set_version(info, 0, 1, 0);
  webkit_automation_session_set_application_info(session, info);
  g_signal_connect(session, "create-web-view", G_CALLBACK(on_create_web_view), data);
}

}  // namespace

// WebKitWebDriver starts the program with the inspector address in the environment.
bool automation_requested() { return std::getenv("WEBKIT_INSPECTOR_SERVER") != nullptr; }

void allow_automation(Host::Core& core) {
  webkit_web_context_set_automation_allowed(core.context.get(), TRUE);
  g_signal_connect(core.context.get(), "automation-started", G_CALLBACK(on_automation_started), &core);
}

void note_command_call(const std::string& name) {
  // Main thread only, like every call from the page; opened once, flushed per line because the
  // program ends without unwinding.
  static std::FILE* log = [] {
    const char* path = std::getenv("TAVRA_TEST_CALL_LOG");
    return path != nullptr ? std::fopen(path, "a") : nullptr;
  }();
  if (log == nullptr) return;
  const auto ns = std::chrono::duration_cast<std::chrono::nanoseconds>(
                      std::chrono::steady_clock::now().time_since_epoch()).count();
  // The name as it came, NUL bytes and all.
  std::fwrite(name.data(), 1, name.size(), log);
  std::fprintf(log, " %lld\n", static_cast<long long>(ns));
  std::fflush(log);
}

void note_page_reload(const std::string& uri) { std::fprintf(stderr, "tavra-test: reloading %s\n", uri.c_str()); }

const char* test_pick_folder_answer() { return std::getenv("TAVRA_TEST_PICK_FOLDER"); }
const char* test_confirm_answer() { return std::getenv("TAVRA_TEST_CONFIRM"); }

}  // namespace tavra::desktop
