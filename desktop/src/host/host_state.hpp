#pragma once
// The host's internal state, shared by its source files. Main thread only.

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <memory>
#include <string>
#include <vector>

#include "app/command_result.hpp"
#include "host/host.hpp"
#include "host/page_calls.hpp"
#include "host/page_event_buffer.hpp"
#include "host/view_stops.hpp"

namespace tavra::desktop {

// Owning pointers for the GLib objects the host keeps beyond one function.
struct GObjectUnref {
  void operator()(gpointer object) const { g_object_unref(object); }
};
template <class T>
using GObjectPtr = std::unique_ptr<T, GObjectUnref>;
struct ScriptReplyUnref {
  void operator()(WebKitScriptMessageReply* reply) const { webkit_script_message_reply_unref(reply); }
};

// One pending bridge reply. Created, answered and destroyed on the main thread.
//
// Every answer, a success as much as a failure, goes back as the text of WebKit's error reply,
// tagged: "=" and the answer's JSON, "!" and the failure as a JSON string, or "~" and the text
// of a failure that was the user's cancel as a JSON string (so a NUL byte
// survives); the bridge script turns it into the value or the rejection. A text needs no
// JavaScript value on this side. A value would have to be made in the script context the
// message arrived in, and WebKit drops that context once no message has come for 10 s: an
// answer made in it later (a stalled server, a dialog left open) reaches into a context that is
// no longer WebKit's, and JavaScriptCore crashes soon after.
class BridgeReply {
 public:
  explicit BridgeReply(WebKitScriptMessageReply* reply);

  // A command's answer: "=" and its JSON (an invalid JSON text is rejected by the script), "!"
  // and the failure's text, or "~" and the text of a cancel.
  void command_answer(const CommandResult& result);
  void boolean(bool value);
  void string_or_null(const std::string* value);
  void null();
  void error(const std::string& message);  // rejects the page's Promise with `message`

 private:
  void send(std::string text);

  std::unique_ptr<WebKitScriptMessageReply, ScriptReplyUnref> reply_;
};

struct ButtonPress {
  guint button = 0;
  gint root_x = 0;
  gint root_y = 0;
  guint32 time = 0;
  bool seen = false;
};

enum class DropRequest { none, enter, drop };

struct Host::Core : std::enable_shared_from_this<Host::Core> {
  HostConfig config;
  CommandHandler handler;
  GtkWidget* window = nullptr;
  WebKitWebView* view = nullptr;
  GObjectPtr<WebKitWebContext> context;
  GObjectPtr<WebKitUserContentManager> content;
  PageEventBuffer page_events;
  PageCalls page_calls;
  ViewStops view_stops;
  bool view_given_up = false;  // the page stopped too often; the plain notice shows instead
  ButtonPress last_press;
  bool in_drag = false;
  DropRequest drop_request = DropRequest::none;
  guint pending_leave = 0;
  bool running = false;

  ~Core();

  // Events to the page: kept until it listens, else delivered now.
  void send_event(PageEvent event);
  void deliver(const PageEvent& event);

  bool showing_own_page() const;
};

// The page bridge (bridge.cpp): the content manager with the script `window.tavra` and the
// handler of its messages. Fails when the script cannot be read or the handler registered.
tl::expected<void, std::string> install_bridge(Host::Core& core);

// The scheme "tavra" on `context`, serving `assets` (which outlive the context).
void register_page_scheme(WebKitWebContext* context, AssetTable assets);

// Window moves from the page and file drops (window_moves_and_drops.cpp).
void connect_window_moves_and_drops(Host::Core& core);
void start_window_drag(Host::Core& core);

// The dialogs (dialogs.cpp); each answers `reply` when the user has chosen.
void pick_folder(Host::Core& core, std::unique_ptr<BridgeReply> reply);
void confirm(Host::Core& core, const std::string& message, const std::string& title,
             std::unique_ptr<BridgeReply> reply);

// What differs between the product and the test build of the host, each defined once in
// product_build.cpp and test_build.cpp.
// Automation for WebKitWebDriver; does nothing in the product build.
bool automation_requested();
void allow_automation(Host::Core& core);
// Test build only: when TAVRA_TEST_CALL_LOG names a file, appends "{name} {steady clock ns}\n"
// to it as each command call arrives (for the benchmarks' round trips); else nothing.
void note_command_call(const std::string& name);
// The test build says where a page that stopped is loaded again, for a test to read its place.
void note_page_reload(const std::string& uri);
// Test build only: the answer that stands in for the folder picker (TAVRA_TEST_PICK_FOLDER)
// and for a confirmation (TAVRA_TEST_CONFIRM) when set; null otherwise and in the product build.
const char* test_pick_folder_answer();
const char* test_confirm_answer();

// The URI prefix of the page's own origin.
inline constexpr const char* kPageOrigin = "tavra://app/";

}  // namespace tavra::desktop
