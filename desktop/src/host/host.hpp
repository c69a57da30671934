#pragma once
// The desktop window host: one GTK window holding a WebKit view on the embedded page, the page
// bridge `window.tavra`, the dialogs and the window facilities. Nothing here exposes GTK or
// WebKit, so start-up and the commands never see them.
//
// Typical start-up (main thread):
//   HostConfig config;  // the window, named "main", on /index.html
//   config.assets = page_assets();
//   auto host = Host::create(std::move(config));
//   if (!host) return report_host_failure(host.error());
//   CommandContext context{runtime, state, (*host)->app_handle()};
//   (*host)->set_command_handler([&context](std::string_view name, std::string args, Responder r) {
//     return dispatch_command(context, name, std::move(args), std::move(r));
//   });
//   (*host)->run();  // until the window closes
//
// The page under the scheme "tavra" (registered secure): "tavra://app/" + an asset's path; the
// window starts on "tavra://app/index.html". Every reply carries the Content-Security-Policy of
// page_reply.hpp; paths the table lacks answer 404; an HTML reply has its style nonce
// placeholder (kStyleNoncePlaceholder) replaced by a fresh random value per load. Navigation to
// anything outside "tavra://app/" and new windows are refused; bridge calls made while the view
// shows anything else are ignored. Developer tools and automation are off (the test build of
// the host, library tavra_desktop_host_testing, allows automation; see below).
//
// The bridge (a user script injected at document start in the top frame, the embedded file
// desktop/src/host/bridge.js):
//   tavra.invoke(name, args = {})     → Promise of the parsed JSON answer, its objects' keys in
//                                       the order the command wrote them; rejects with the error
//                                       string itself (WebKit's Error is unwrapped), a cancel with
//                                       a frozen {cancelled: true, text} whose String() is its
//                                       text, and with "the command's answer is not valid JSON"
//                                       for such an answer
//   tavra.listen(event, handler)      → unlisten function; handler(parsed payload). Events emitted
//                                       before the page listens for their name are kept (at most
//                                       256 per name) and delivered when a listener registers.
//   tavra.dialog.pickFolder()         → Promise<string|null> (GtkFileChooserNative, directory mode)
//   tavra.dialog.confirm(message, title) → Promise<boolean> (a Yes/No message dialog)
//   tavra.window.minimize() / toggleMaximize() / close() / startDragging() → Promise<void>
//   A primary-button mousedown whose target itself carries data-tavra-drag-region starts a
//   window drag (from the last button press on the view).
// A message posted to the bridge's handler that is not an object is rejected with "bridge
// message is not an object: {kind}" (kind: undefined, null, boolean, number, string, array);
// one whose op is unknown with "unknown bridge call `{op}`". Names and texts in a message are
// read with their length: a NUL byte is part of them, never their end. A text above 4 MiB is
// refused before it is copied: a command's arguments with "the arguments of `{name}` are
// larger than 4 MiB" (by the script, before anything is posted, and by the host), any other
// field with "the bridge message's `{field}` is larger than 4 MiB".
// On the wire every message is answered by a rejection whose message is a tagged text, "="
// and the answer's JSON, "!" and the failure as a JSON string, or "~" and a cancel's text as a
// JSON string, which the script unpacks: the host never builds a JavaScript value, so an answer
// that comes long after its call (WebKit replaces the script context of its messages after 10 s
// without one) touches no context.
// Host events: "drag-enter" {paths}, "drag-leave" null, "drag-drop" {paths}, for files dragged
// over the window (the view itself is no drop target).
//
// Threads: every GTK and WebKit call happens on the main thread, the one that called create and
// run. Answers (Responder) and events (AppHandle::emit) may come from any thread; they are
// posted to the main loop and never block.
//
// Test build only (tavra_desktop_host_testing, the shared sources with test_build.cpp):
// WebKit automation is allowed so WebKitWebDriver can drive the window (the view is created
// controlled by automation when WEBKIT_INSPECTOR_SERVER, which the driver sets, is present);
// TAVRA_TEST_PICK_FOLDER, when set, answers every folder pick without a dialog (empty: cancelled,
// null); TAVRA_TEST_CONFIRM = "yes" or "no", when set, answers every confirmation;
// TAVRA_TEST_CALL_LOG, when set, names a file that gets one line "{name} {steady clock ns}"
// per command call as it arrives (the benchmarks' round trips).

#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include <tl/expected.hpp>

#include "app/app_handle.hpp"
#include "app/responder.hpp"
#include "host/embedded_asset.hpp"

namespace tavra::desktop {

struct WindowConfig {
  std::string label = "main";  // the window's widget name and role
  std::string title;
  int width = 1280;            // inner size, logical pixels
  int height = 820;
  int min_width = 900;
  int min_height = 620;
  bool resizable = true;
  bool decorated = true;       // the system frame (kept on Linux: the page draws no buttons here)
  std::string page = "/index.html";  // asset path the window opens
  AssetTable icons;            // PNG images, one per size, set as the window's icon list
};

// The application's one window: label "main", title "Tavra — Build Distribution", 1280 × 820,
// minimum 900 × 620, resizable, system frame, on "/index.html", with the application icon's
// PNGs (app_icons() of app_icons.hpp: "/icon-16.png" … "/icon-256.png" in 16, 24, 32, 48, 64,
// 128 and 256 pixels, rendered from the glyph desktop/src/host/app_icon.svg at build time).
WindowConfig main_window_config();

struct HostConfig {
  std::string application_id = "dev.tavra.Desktop";  // program class and name for the desktop
  std::string application_name = "Tavra";
  WindowConfig window = main_window_config();
  AssetTable assets;  // served under tavra://app/; must hold window.page
};

// Called on the main thread for every `tavra.invoke`, with the command's name and its arguments
// as one JSON text (an object, "{}" when the page gave none). Answer through the responder, from
// this or any other thread, now or later. Return false when the name is unknown; the host then
// rejects the call with "unknown command `{name}`" (the responder must not have been used).
// The name and the arguments are the page's texts byte for byte, NUL bytes included.
using CommandHandler = std::function<bool(std::string_view name, std::string args_json, Responder responder)>;

// The message a failed host start is reported with, and the exit code. report_host_failure
// prints "error while running tavra desktop: {error}" and a line feed on stderr and answers
// kHostFailureExitCode for main to return.
inline constexpr int kHostFailureExitCode = 101;
int report_host_failure(std::string_view error);

// Not thread-safe: create, set_command_handler, run and close on the main thread only.
class Host {
 public:
  // Initialises GTK (fails with "cannot open a display" when there is none), creates the web
  // context with the page scheme, the view with the bridge and the window; nothing loads yet and
  // no script context exists until run. Fails when the assets lack the window's page.
  static tl::expected<std::unique_ptr<Host>, std::string> create(HostConfig config);

  ~Host();
  Host(const Host&) = delete;
  Host& operator=(const Host&) = delete;

  // The page's event sink for the command layer. Thread-safe, non-blocking; it may outlive the
  // host (later events are dropped). Payloads must be JSON texts.
  std::shared_ptr<AppHandle> app_handle() const;

  // Replaces the handler of command calls; without one every call is an unknown command.
  void set_command_handler(CommandHandler handler);

  // Shows the window, loads the page and runs the main loop until the window is closed.
  void run();

  // Closes the window (run then returns). Safe to call from a command handler.
  void close();

  struct Core;

 private:
  explicit Host(std::shared_ptr<Core> core);
  std::shared_ptr<Core> core_;
};

}  // namespace tavra::desktop
