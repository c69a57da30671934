/*
 * Builds and runs the window. create checks that the page is among the assets, then initialises
 * GTK. It makes an ephemeral WebKit context with the page scheme and the bridge, and a view that
 * may only navigate within the page's origin, then puts the view in a window. run shows the
 * window, loads the page and runs the GTK main loop until the window's destroy handler quits it.
 * Host::Core is shared: the signal handlers hold a raw pointer to it that ~Core disconnects, and
 * PageEvents holds a weak pointer, so events emitted after the host is gone are dropped.
 */
#include "host/host.hpp"

#include <cstdio>
#include <utility>

#include "app_icons.hpp"
#include "host/host_state.hpp"
#include "host/main_thread.hpp"

namespace tavra::desktop {

namespace {

// The command layer's event sink: posts to the main loop; the host may be gone by then.
class PageEvents final : public AppHandle {
 public:
  // A weak pointer, so the command layer holding this sink never keeps the host's state alive.
  explicit PageEvents(std::weak_ptr<Host::Core> core) : core_(std::move(core)) {}

  // The name is copied and the payload moved into a closure posted to the main loop. The weak
  // pointer is locked there, on the main thread, so an event that arrives after Core is destroyed
  // is dropped instead of touching freed state.
  void emit(std::string_view event, std::string payload_json) override {
    post_to_main([core = core_, name = std::string(event), payload = std::move(payload_json)]() mutable {
      if (auto alive = core.lock()) alive->send_event({std::move(name), std::move(payload)});
    });
  }

 private:
  std::weak_ptr<Host::Core> core_;
};

gboolean on_decide_policy(WebKitWebView*, WebKitPolicyDecision* decision, WebKitPolicyDecisionType type, gpointer) {
  switch (type) {
    case WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION: {
      WebKitNavigationAction* action =
          webkit_navigation_policy_decision_get_navigation_action(WEBKIT_NAVIGATION_POLICY_DECISION(decision));
      const char* uri = webkit_uri_request_get_uri(webkit_navigation_action_get_request(action));
      if (uri != nullptr && g_str_has_prefix(uri, kPageOrigin)) {
        webkit_policy_decision_use(decision);
      } else {
        webkit_policy_decision_ignore(decision);
      }
      return TRUE;
    }
    case WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION:
      webkit_policy_decision_ignore(decision);
      return TRUE;
    default:
      return FALSE;
  }
}

// Returning null creates no new view, so the page cannot open another window.
GtkWidget* on_create(WebKitWebView*, WebKitNavigationAction*, gpointer) { return nullptr; }

void on_load_changed(WebKitWebView*, WebKitLoadEvent event, gpointer data) {
  // A new document has no listeners yet; what is emitted from now on waits for them.
  if (event == WEBKIT_LOAD_COMMITTED) static_cast<Host::Core*>(data)->page_events.page_replaced();
}

// Shown without the page's script once the view has stopped too often to be reloaded again.
constexpr const char kViewStoppedPage[] = R"(<!doctype html>
<html lang="en"><head><meta charset="utf-8"><title>Tavra</title></head>
<body style="margin:0;background:#14161b;color:#e6e8ee;font:15px/1.5 sans-serif;display:flex;align-items:center;justify-content:center;height:100vh">
<div style="max-width:440px;padding:24px;border:1px solid #2a2e37;border-radius:10px;background:#1b1e25">
<h1 style="font-size:18px;margin:0 0 8px">The view keeps stopping</h1>
<p style="margin:0">It stopped unexpectedly three times within a minute, so it is not loaded again. Close this window and start Tavra again.</p>
</div></body></html>)";

// Produces the phrase used in the log lines, e.g. "tavra: the view crashed; reloading the page".
const char* termination_text(WebKitWebProcessTerminationReason reason) {
  switch (reason) {
    case WEBKIT_WEB_PROCESS_CRASHED:
      return "crashed";
    case WEBKIT_WEB_PROCESS_EXCEEDED_MEMORY_LIMIT:
      return "exceeded its memory limit";
    default:
      return "was ended";
  }
}

// The page's web process ended while the host lives on: what the commands hold survives, so the
// page is loaded again where it was (its place is in the address's fragment). The calls it left
// running reach the new page as events; after the third stop within a minute a plain notice stays.
void on_web_process_terminated(WebKitWebView* view, WebKitWebProcessTerminationReason reason, gpointer data) {
  auto& core = *static_cast<Host::Core*>(data);
  // An end the host asked for through the API is neither counted nor reloaded.
  if (reason == WEBKIT_WEB_PROCESS_TERMINATED_BY_API) return;
  // The old page's listeners went with its process, so from here on events wait in page_events for
  // the next page to listen.
  core.page_events.page_replaced();
  // Once the host has given up, further stops are only logged and the notice stays.
  if (core.view_given_up) {
    std::fprintf(stderr, "tavra: the view %s again\n", termination_text(reason));
    return;
  }
  // reload_after judges this stop's time against the earlier ones. When it refuses, the notice is
  // loaded as alternate HTML instead of the page.
  if (!core.view_stops.reload_after(ViewStops::Clock::now())) {
    core.view_given_up = true;
    std::fprintf(stderr, "tavra: the view %s for the third time within a minute; not reloading it\n",
                 termination_text(reason));
    webkit_web_view_load_alternate_html(view, kViewStoppedPage, "tavra://app/view-stopped", nullptr);
    return;
  }
  std::fprintf(stderr, "tavra: the view %s; reloading the page\n", termination_text(reason));
  // The event is sent after page_replaced, so it waits in page_events and reaches the reloaded
  // page once that page listens, together with the calls page_calls carries over.
  core.send_event({"view-reloaded", core.page_calls.carry_over()});
  const char* shown = webkit_web_view_get_uri(view);
  const std::string uri = shown != nullptr && g_str_has_prefix(shown, kPageOrigin)
                              ? std::string(shown)
                              : std::string("tavra://app") + core.config.window.page;
  note_page_reload(uri);
  webkit_web_view_load_uri(view, uri.c_str());
}

// Each icon is decompressed, then decoded; an icon that fails either step is skipped. When none
// decodes, the window's icon list stays untouched. g_list_free_full drops this list's pixbuf
// references after the window has taken its own.
void set_icons(GtkWindow* window, AssetTable icons) {
  GList* list = nullptr;
  for (const EmbeddedAsset& icon : icons) {
    auto bytes = decompress_asset(icon);
    if (!bytes) continue;
    // The stream reads from `bytes` without copying and has no destroy function, so it must be
    // read to the end before `bytes` goes out of scope at the end of the iteration; the pixbuf is
    // decoded from it at once.
    g_autoptr(GInputStream) stream =
        g_memory_input_stream_new_from_data(bytes->data(), static_cast<gssize>(bytes->size()), nullptr);
    if (GdkPixbuf* pixbuf = gdk_pixbuf_new_from_stream(stream, nullptr, nullptr)) list = g_list_append(list, pixbuf);
  }
  if (list != nullptr) gtk_window_set_icon_list(window, list);
  g_list_free_full(list, g_object_unref);
}

}  // namespace

// Only the label, title and icons are set; the size, minimums, frame and page keep WindowConfig's
// defaults.
WindowConfig main_window_config() {
  WindowConfig config;
  config.label = "main";
  config.title = "Tavra \u2014 Build Distribution";
  config.icons = app_icons();
  return config;
}

int report_host_failure(std::string_view error) {
  // "%.*s" prints exactly error.size() bytes, since a string_view need not end in a NUL.
  std::fprintf(stderr, "error while running tavra desktop: %.*s\n", static_cast<int>(error.size()), error.data());
  return kHostFailureExitCode;
}

// Cancels the pending drag-leave source and disconnects every handler connected with this Core as
// its data, so none of them can run after it is gone. The window's destroy handler is disconnected
// before gtk_widget_destroy, so destroying the window here neither touches the dying Core nor
// quits the main loop.
Host::Core::~Core() {
  if (pending_leave != 0) g_source_remove(pending_leave);
  if (content) g_signal_handlers_disconnect_by_data(content.get(), this);
  if (view != nullptr) g_signal_handlers_disconnect_by_data(view, this);
  if (window != nullptr) {
    g_signal_handlers_disconnect_by_data(window, this);
    gtk_widget_destroy(window);
  }
  if (context) g_signal_handlers_disconnect_by_data(context.get(), this);
  // The content manager, then the context, go with their owning pointers.
}

// offer decides: true means the page is listening and the event goes out now; otherwise the buffer
// keeps it for later.
void Host::Core::send_event(PageEvent event) {
  if (page_events.offer(event)) deliver(event);
}

// The name and payload are passed as arguments of the function call, not spliced into the script
// text, so the JSON payload needs no escaping.
void Host::Core::deliver(const PageEvent& event) {
  // After the window is destroyed, view is null and events are dropped here.
  if (view == nullptr) return;
  GVariantDict arguments;
  g_variant_dict_init(&arguments, nullptr);
  g_variant_dict_insert(&arguments, "name", "s", event.name.c_str());
  g_variant_dict_insert(&arguments, "payload", "s", event.payload_json.c_str());
  static constexpr char kBody[] = "window.__tavraDeliver(name, payload);";
  webkit_web_view_call_async_javascript_function(
      view, kBody, -1, g_variant_dict_end(&arguments), nullptr, nullptr, nullptr,
      [](GObject* source, GAsyncResult* result, gpointer) {
        g_autoptr(GError) error = nullptr;
        g_autoptr(JSCValue) value =
            webkit_web_view_call_async_javascript_function_finish(WEBKIT_WEB_VIEW(source), result, &error);
      },
      nullptr);
}

// Decides whether the view is on the page's own origin, judged by its current URI.
bool Host::Core::showing_own_page() const {
  if (view == nullptr) return false;
  const char* uri = webkit_web_view_get_uri(view);
  return uri != nullptr && g_str_has_prefix(uri, kPageOrigin);
}

// The order matters. The asset check runs before GTK starts, and the program and application names
// are set before gtk_init_check. The context, scheme and bridge, which fills core->content, exist
// before the view is built from them. An early return drops `core`, and ~Core cleans up whatever
// was made so far.
tl::expected<std::unique_ptr<Host>, std::string> Host::create(HostConfig config) {
  if (find_asset(config.assets, config.window.page) == nullptr) {
    return tl::unexpected("the page " + config.window.page + " is not among the embedded assets");
  }
  g_set_prgname(config.application_id.c_str());
  g_set_application_name(config.application_name.c_str());
  if (!gtk_init_check(nullptr, nullptr)) return tl::unexpected(std::string("cannot open a display"));

  // Shared, because PageEvents sinks hold weak pointers to it. The signal handlers get the raw
  // pointer, which stays valid because ~Core disconnects them.
  auto core = std::make_shared<Core>();
  core->config = std::move(config);
  const WindowConfig& window = core->config.window;

  // An ephemeral context keeps no website data on disk.
  core->context.reset(webkit_web_context_new_ephemeral());
  register_page_scheme(core->context.get(), core->config.assets);
  allow_automation(*core);
  if (auto bridge = install_bridge(*core); !bridge) return tl::unexpected(bridge.error());

  g_autoptr(WebKitSettings) settings = webkit_settings_new();
  webkit_settings_set_enable_developer_extras(settings, FALSE);
  webkit_settings_set_javascript_can_open_windows_automatically(settings, FALSE);
  // The window takes the view's floating reference when it adds it.
  GObject* view_object = G_OBJECT(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", core->context.get(),
                                               "user-content-manager", core->content.get(), "settings", settings,
                                               "is-controlled-by-automation", automation_requested() ? TRUE : FALSE,
                                               nullptr));
  if (view_object == nullptr) return tl::unexpected(std::string("cannot create the web view"));
  core->view = WEBKIT_WEB_VIEW(view_object);
  g_signal_connect(core->view, "decide-policy", G_CALLBACK(on_decide_policy), core.get());
  g_signal_connect(core->view, "create", G_CALLBACK(on_create), core.get());
  g_signal_connect(core->view, "load-changed", G_CALLBACK(on_load_changed), core.get());
  g_signal_connect(core->view, "web-process-terminated", G_CALLBACK(on_web_process_terminated), core.get());
  // The view asks to close (WebDriver ending its session): the window goes with it.
  g_signal_connect(core->view, "close", G_CALLBACK(+[](WebKitWebView*, gpointer data) {
                     auto* owner = static_cast<Core*>(data);
                     if (owner->window != nullptr) gtk_window_close(GTK_WINDOW(owner->window));
                   }),
                   core.get());

  core->window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  if (core->window == nullptr) return tl::unexpected(std::string("cannot create the window"));
  GtkWindow* gtk_window = GTK_WINDOW(core->window);
  gtk_widget_set_name(core->window, window.label.c_str());
  gtk_window_set_role(gtk_window, window.label.c_str());
  gtk_window_set_title(gtk_window, window.title.c_str());
  gtk_window_set_default_size(gtk_window, window.width, window.height);
  gtk_window_set_resizable(gtk_window, window.resizable ? TRUE : FALSE);
  gtk_window_set_decorated(gtk_window, window.decorated ? TRUE : FALSE);
  // The minimum size is requested on the view, so the window cannot be shrunk below it.
  gtk_widget_set_size_request(GTK_WIDGET(core->view), window.min_width, window.min_height);
  set_icons(gtk_window, window.icons);
  gtk_container_add(GTK_CONTAINER(core->window), GTK_WIDGET(core->view));
  connect_window_moves_and_drops(*core);
  // Clearing window and view makes later calls (close, deliver, showing_own_page) do nothing. The
  // loop is quit only while run is inside gtk_main.
  g_signal_connect(core->window, "destroy", G_CALLBACK(+[](GtkWidget*, gpointer data) {
                     auto* owner = static_cast<Core*>(data);
                     owner->window = nullptr;
                     owner->view = nullptr;
                     if (owner->running) gtk_main_quit();
                   }),
                   core.get());
  // Host's constructor is private, so make_unique cannot reach it.
  return std::unique_ptr<Host>(new Host(std::move(core)));
}

Host::Host(std::shared_ptr<Core> core) : core_(std::move(core)) {}

Host::~Host() = default;

std::shared_ptr<AppHandle> Host::app_handle() const { return std::make_shared<PageEvents>(core_); }

void Host::set_command_handler(CommandHandler handler) { core_->handler = std::move(handler); }

void Host::run() {
  // run returns at once when the window is already gone. The page loads only after the window is
  // shown.
  if (core_->window == nullptr) return;
  gtk_widget_show_all(core_->window);
  const std::string uri = std::string("tavra://app") + core_->config.window.page;
  webkit_web_view_load_uri(core_->view, uri.c_str());
  // Set just before entering the loop, so a destroy that happens outside run never calls
  // gtk_main_quit.
  core_->running = true;
  gtk_main();
  core_->running = false;
}

void Host::close() {
  // Closes the window as its close button would; its destroy handler then ends run's loop. Nothing
  // happens once the window is gone.
  if (core_->window != nullptr) gtk_window_close(GTK_WINDOW(core_->window));
}

}  // namespace tavra::desktop
