#include "host/host.hpp"

#include <cstdio>
#include <exception>
#include <utility>

#include "app_icons.hpp"
#include "host/bridge_script.hpp"
#include "host/host_core.hpp"
#include "host/main_thread.hpp"

namespace tavra::desktop {

namespace {

// The command layer's event sink: posts to the main loop; the host may be gone by then.
class PageEvents final : public AppHandle {
 public:
  explicit PageEvents(std::weak_ptr<Host::Core> core) : core_(std::move(core)) {}

  void emit(std::string_view event, std::string payload_json) override {
    post_to_main([core = core_, name = std::string(event), payload = std::move(payload_json)]() mutable {
      if (auto alive = core.lock()) alive->send_event({std::move(name), std::move(payload)});
    });
  }

 private:
  std::weak_ptr<Host::Core> core_;
};

std::string string_property(JSCValue* object, const char* name) {
  JSCValue* value = jsc_value_object_get_property(object, name);
  std::string text;
  if (value != nullptr && jsc_value_is_string(value)) {
    char* raw = jsc_value_to_string(value);
    text = raw;
    g_free(raw);
  }
  if (value != nullptr) g_object_unref(value);
  return text;
}

void run_command(Host::Core& core, const std::string& name, std::string args,
                 std::unique_ptr<BridgeReply> reply) {
  BridgeReply* pending = reply.release();
  // Called exactly once, on whichever thread answers; the reply is used and freed on the main thread.
  Responder responder([pending](CommandResult result) {
    post_to_main([pending, result = std::move(result)] {
      std::unique_ptr<BridgeReply> owned(pending);
      if (result) {
        owned->json(*result);
      } else {
        owned->error(result.error());
      }
    });
  });
  bool known = false;
  if (core.handler) {
    try {
      known = core.handler(name, std::move(args), responder);
    } catch (const std::exception& e) {
      responder.respond(tl::unexpected(std::string("command failed: ") + e.what()));
      return;
    } catch (...) {
      responder.respond(tl::unexpected(std::string("command failed")));
      return;
    }
  }
  if (!known) responder.respond(tl::unexpected("unknown command `" + name + "`"));
}

gboolean on_bridge_message(WebKitUserContentManager*, JSCValue* message, WebKitScriptMessageReply* raw_reply,
                           gpointer data) {
  auto& core = *static_cast<Host::Core*>(data);
  // Only our own page may use the bridge; anything else gets no answer at all.
  if (!core.showing_own_page() || !jsc_value_is_object(message)) return TRUE;
  auto reply = std::make_unique<BridgeReply>(raw_reply, jsc_value_get_context(message));
  const std::string op = string_property(message, "op");
  if (op == "invoke") {
    const std::string name = string_property(message, "name");
    note_command_call(name);
    run_command(core, name, string_property(message, "args"), std::move(reply));
  } else if (op == "listen") {
    reply->null();
    for (const PageEvent& event : core.keeper.listen(string_property(message, "event"))) core.deliver(event);
  } else if (op == "unlisten") {
    core.keeper.unlisten(string_property(message, "event"));
    reply->null();
  } else if (op == "pickFolder") {
    pick_folder(core, std::move(reply));
  } else if (op == "confirm") {
    confirm(core, string_property(message, "message"), string_property(message, "title"), std::move(reply));
  } else if (op == "minimize") {
    gtk_window_iconify(GTK_WINDOW(core.window));
    reply->null();
  } else if (op == "toggleMaximize") {
    if (gtk_window_is_maximized(GTK_WINDOW(core.window))) {
      gtk_window_unmaximize(GTK_WINDOW(core.window));
    } else {
      gtk_window_maximize(GTK_WINDOW(core.window));
    }
    reply->null();
  } else if (op == "close") {
    reply->null();
    // After the answer is on its way; closing inside the message handler would tear the view down.
    post_to_main([weak = core.weak_from_this()] {
      if (auto alive = weak.lock()) gtk_window_close(GTK_WINDOW(alive->window));
    });
  } else if (op == "startDragging") {
    start_window_drag(core);
    reply->null();
  } else {
    reply->error("unknown bridge call `" + op + "`");
  }
  return TRUE;
}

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

GtkWidget* on_create(WebKitWebView*, WebKitNavigationAction*, gpointer) { return nullptr; }

void on_load_changed(WebKitWebView*, WebKitLoadEvent event, gpointer data) {
  // A new document has no listeners yet; what is emitted from now on waits for them.
  if (event == WEBKIT_LOAD_COMMITTED) static_cast<Host::Core*>(data)->keeper.page_replaced();
}

void set_icons(GtkWindow* window, AssetTable icons) {
  GList* list = nullptr;
  for (const EmbeddedAsset& icon : icons) {
    auto bytes = decompress_asset(icon);
    if (!bytes) continue;
    GInputStream* stream = g_memory_input_stream_new_from_data(bytes->data(), static_cast<gssize>(bytes->size()), nullptr);
    GdkPixbuf* pixbuf = gdk_pixbuf_new_from_stream(stream, nullptr, nullptr);
    g_object_unref(stream);
    if (pixbuf != nullptr) list = g_list_append(list, pixbuf);
  }
  if (list != nullptr) gtk_window_set_icon_list(window, list);
  g_list_free_full(list, g_object_unref);
}

}  // namespace

WindowConfig main_window_config() {
  WindowConfig config;
  config.label = "main";
  config.title = "Tavra \u2014 Build Distribution";
  config.icons = app_icon_images();
  return config;
}

AssetTable app_icon_images() { return app_icons(); }

int report_host_failure(std::string_view error) {
  std::fprintf(stderr, "error while running tavra desktop: %.*s\n", static_cast<int>(error.size()), error.data());
  return kHostFailureExitCode;
}

BridgeReply::BridgeReply(WebKitScriptMessageReply* reply, JSCContext* context)
    : reply_(webkit_script_message_reply_ref(reply)), context_(JSC_CONTEXT(g_object_ref(context))) {}

BridgeReply::~BridgeReply() {
  webkit_script_message_reply_unref(reply_);
  g_object_unref(context_);
}

void BridgeReply::json(const std::string& text) {
  JSCValue* value = jsc_value_new_from_json(context_, text.c_str());
  JSCException* exception = jsc_context_get_exception(context_);
  if (value == nullptr || exception != nullptr) {
    jsc_context_clear_exception(context_);
    if (value != nullptr) g_object_unref(value);
    error("the command's answer is not valid JSON");
    return;
  }
  webkit_script_message_reply_return_value(reply_, value);
  g_object_unref(value);
}

void BridgeReply::boolean(bool value) {
  JSCValue* js = jsc_value_new_boolean(context_, value);
  webkit_script_message_reply_return_value(reply_, js);
  g_object_unref(js);
}

void BridgeReply::string_or_null(const std::string* value) {
  JSCValue* js = value != nullptr ? jsc_value_new_string(context_, value->c_str()) : jsc_value_new_null(context_);
  webkit_script_message_reply_return_value(reply_, js);
  g_object_unref(js);
}

void BridgeReply::null() { string_or_null(nullptr); }

void BridgeReply::error(const std::string& message) {
  webkit_script_message_reply_return_error_message(reply_, message.c_str());
}

Host::Core::~Core() {
  if (pending_leave != 0) g_source_remove(pending_leave);
  if (content != nullptr) {
    g_signal_handlers_disconnect_by_data(content, this);
    g_object_unref(content);
  }
  if (view != nullptr) g_signal_handlers_disconnect_by_data(view, this);
  if (window != nullptr) {
    g_signal_handlers_disconnect_by_data(window, this);
    gtk_widget_destroy(window);
  }
  if (context != nullptr) {
    g_signal_handlers_disconnect_by_data(context, this);
    g_object_unref(context);
  }
}

void Host::Core::send_event(PageEvent event) {
  if (keeper.offer(event)) deliver(event);
}

void Host::Core::deliver(const PageEvent& event) {
  if (view == nullptr) return;
  GVariantDict arguments;
  g_variant_dict_init(&arguments, nullptr);
  g_variant_dict_insert(&arguments, "name", "s", event.name.c_str());
  g_variant_dict_insert(&arguments, "payload", "s", event.payload_json.c_str());
  static constexpr char kBody[] = "window.__tavraDeliver(name, payload);";
  webkit_web_view_call_async_javascript_function(
      view, kBody, -1, g_variant_dict_end(&arguments), nullptr, nullptr, nullptr,
      [](GObject* source, GAsyncResult* result, gpointer) {
        GError* error = nullptr;
        JSCValue* value = webkit_web_view_call_async_javascript_function_finish(WEBKIT_WEB_VIEW(source), result, &error);
        if (value != nullptr) g_object_unref(value);
        if (error != nullptr) g_error_free(error);
      },
      nullptr);
}

bool Host::Core::showing_own_page() const {
  if (view == nullptr) return false;
  const char* uri = webkit_web_view_get_uri(view);
  return uri != nullptr && g_str_has_prefix(uri, kPageOrigin);
}

tl::expected<std::unique_ptr<Host>, std::string> Host::create(HostConfig config) {
  if (find_asset(config.assets, config.window.page) == nullptr) {
    return tl::unexpected("the page " + config.window.page + " is not among the embedded assets");
  }
  g_set_prgname(config.application_id.c_str());
  g_set_application_name(config.application_name.c_str());
  if (!gtk_init_check(nullptr, nullptr)) return tl::unexpected(std::string("cannot open a display"));

  auto core = std::make_shared<Core>();
  core->config = std::move(config);
  const WindowConfig& window = core->config.window;

  core->context = webkit_web_context_new_ephemeral();
  register_page_scheme(core->context, core->config.assets);
  allow_automation(*core);

  core->content = webkit_user_content_manager_new();
  const char* const allowed[] = {"tavra://app/*", nullptr};
  WebKitUserScript* script =
      webkit_user_script_new(bridge_script().data(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                             WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, allowed, nullptr);
  webkit_user_content_manager_add_script(core->content, script);
  webkit_user_script_unref(script);
  g_signal_connect(core->content, "script-message-with-reply-received::tavra", G_CALLBACK(on_bridge_message),
                   core.get());
  if (!webkit_user_content_manager_register_script_message_handler_with_reply(core->content, kBridgeHandlerName,
                                                                               nullptr)) {
    return tl::unexpected(std::string("cannot register the page bridge"));
  }

  WebKitSettings* settings = webkit_settings_new();
  webkit_settings_set_enable_developer_extras(settings, FALSE);
  webkit_settings_set_javascript_can_open_windows_automatically(settings, FALSE);
  GObject* view_object = G_OBJECT(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", core->context, "user-content-manager",
                                               core->content, "settings", settings, "is-controlled-by-automation",
                                               automation_requested() ? TRUE : FALSE, nullptr));
  g_object_unref(settings);
  if (view_object == nullptr) return tl::unexpected(std::string("cannot create the web view"));
  core->view = WEBKIT_WEB_VIEW(view_object);
  g_signal_connect(core->view, "decide-policy", G_CALLBACK(on_decide_policy), core.get());
  g_signal_connect(core->view, "create", G_CALLBACK(on_create), core.get());
  g_signal_connect(core->view, "load-changed", G_CALLBACK(on_load_changed), core.get());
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
  gtk_widget_set_size_request(GTK_WIDGET(core->view), window.min_width, window.min_height);
  set_icons(gtk_window, window.icons);
  gtk_container_add(GTK_CONTAINER(core->window), GTK_WIDGET(core->view));
  connect_window_facilities(*core);
  g_signal_connect(core->window, "destroy", G_CALLBACK(+[](GtkWidget*, gpointer data) {
                     auto* owner = static_cast<Core*>(data);
                     owner->window = nullptr;
                     owner->view = nullptr;
                     if (owner->running) gtk_main_quit();
                   }),
                   core.get());
  return std::unique_ptr<Host>(new Host(std::move(core)));
}

Host::Host(std::shared_ptr<Core> core) : core_(std::move(core)) {}

Host::~Host() = default;

std::shared_ptr<AppHandle> Host::app_handle() const { return std::make_shared<PageEvents>(core_); }

void Host::set_command_handler(CommandHandler handler) { core_->handler = std::move(handler); }

void Host::run() {
  if (core_->window == nullptr) return;
  gtk_widget_show_all(core_->window);
  const std::string uri = std::string("tavra://app") + core_->config.window.page;
  webkit_web_view_load_uri(core_->view, uri.c_str());
  core_->running = true;
  gtk_main();
  core_->running = false;
}

void Host::close() {
  if (core_->window != nullptr) gtk_window_close(GTK_WINDOW(core_->window));
}

}  // namespace tavra::desktop
