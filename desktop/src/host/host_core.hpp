#pragma once
// The host's internal state, shared by its source files. Main thread only.

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <memory>
#include <string>
#include <vector>

#include "host/event_keeper.hpp"
#include "host/host.hpp"

namespace tavra::desktop {

// One pending bridge reply: WebKit's reply object and the page context to build values in.
// Created, answered and destroyed on the main thread.
class BridgeReply {
 public:
  BridgeReply(WebKitScriptMessageReply* reply, JSCContext* context);
  ~BridgeReply();
  BridgeReply(const BridgeReply&) = delete;
  BridgeReply& operator=(const BridgeReply&) = delete;

  void json(const std::string& text);  // an invalid JSON text is answered as an error
  void boolean(bool value);
  void string_or_null(const std::string* value);
  void null();
  void error(const std::string& message);

 private:
  WebKitScriptMessageReply* reply_;
  JSCContext* context_;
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
  WebKitWebContext* context = nullptr;
  WebKitUserContentManager* content = nullptr;
  EventKeeper keeper;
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

// The scheme "tavra" on `context`, serving `assets` (which outlive the context).
void register_page_scheme(WebKitWebContext* context, AssetTable assets);

// Window facilities and file drops (window_facilities.cpp).
void connect_window_facilities(Host::Core& core);
void start_window_drag(Host::Core& core);

// The dialogs (dialogs.cpp); each answers `reply` when the user has chosen.
void pick_folder(Host::Core& core, std::unique_ptr<BridgeReply> reply);
void confirm(Host::Core& core, const std::string& message, const std::string& title,
             std::unique_ptr<BridgeReply> reply);

// Automation for WebKitWebDriver; does nothing in the product build (automation.cpp).
bool automation_requested();
void allow_automation(Host::Core& core);
// Test build only: when TAVRA_TEST_CALL_LOG names a file, appends "{name} {steady clock ns}\n"
// to it as each command call arrives (for the benchmarks' round trips); else nothing.
void note_command_call(const std::string& name);

// The URI prefix of the page's own origin.
inline constexpr const char* kPageOrigin = "tavra://app/";

}  // namespace tavra::desktop
