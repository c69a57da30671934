// The page bridge: the script injected into the page, the messages it posts, and the table of
// what each one does.
#include <exception>
#include <string>
#include <string_view>
#include <utility>

#include "bridge_script_files.hpp"
#include "host/host_core.hpp"
#include "host/main_thread.hpp"

namespace tavra::desktop {

namespace {

// The message handler the script posts to (window.webkit.messageHandlers.tavra).
constexpr const char* kBridgeHandlerName = "tavra";

// One message from the script: an object {op, ...}; every field is read as a text.
class BridgeMessage {
 public:
  explicit BridgeMessage(JSCValue* object) : object_(object) {}

  // The string property `name` with its exact bytes (a NUL is part of it); empty when the
  // property is absent or not a string.
  std::string text(const char* name) const {
    g_autoptr(JSCValue) value = jsc_value_object_get_property(object_, name);
    if (value == nullptr || !jsc_value_is_string(value)) return {};
    g_autoptr(GBytes) bytes = jsc_value_to_string_as_bytes(value);
    if (bytes == nullptr) return {};
    gsize size = 0;
    const auto* data = static_cast<const char*>(g_bytes_get_data(bytes, &size));
    return data != nullptr ? std::string(data, size) : std::string();
  }

 private:
  JSCValue* object_;
};

// What a message that is not an object holds, for the page's error.
const char* kind_of(JSCValue* value) {
  if (jsc_value_is_undefined(value)) return "undefined";
  if (jsc_value_is_null(value)) return "null";
  if (jsc_value_is_boolean(value)) return "boolean";
  if (jsc_value_is_number(value)) return "number";
  if (jsc_value_is_string(value)) return "string";
  if (jsc_value_is_array(value)) return "array";
  return "function";
}

void run_command(Host::Core& core, const std::string& name, std::string args, std::unique_ptr<BridgeReply> reply) {
  BridgeReply* pending = reply.release();
  // Called exactly once, on whichever thread answers; the reply is used and freed on the main thread.
  Responder responder([pending](CommandResult result) {
    post_to_main([pending, result = std::move(result)] {
      std::unique_ptr<BridgeReply> owned(pending);
      owned->command_answer(result);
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

void invoke(Host::Core& core, const BridgeMessage& message, std::unique_ptr<BridgeReply> reply) {
  const std::string name = message.text("name");
  note_command_call(name);
  run_command(core, name, message.text("args"), std::move(reply));
}

void listen(Host::Core& core, const BridgeMessage& message, std::unique_ptr<BridgeReply> reply) {
  reply->null();
  for (const PageEvent& event : core.keeper.listen(message.text("event"))) core.deliver(event);
}

void unlisten(Host::Core& core, const BridgeMessage& message, std::unique_ptr<BridgeReply> reply) {
  core.keeper.unlisten(message.text("event"));
  reply->null();
}

void pick_folder_op(Host::Core& core, const BridgeMessage&, std::unique_ptr<BridgeReply> reply) {
  pick_folder(core, std::move(reply));
}

void confirm_op(Host::Core& core, const BridgeMessage& message, std::unique_ptr<BridgeReply> reply) {
  confirm(core, message.text("message"), message.text("title"), std::move(reply));
}

void minimize(Host::Core& core, const BridgeMessage&, std::unique_ptr<BridgeReply> reply) {
  gtk_window_iconify(GTK_WINDOW(core.window));
  reply->null();
}

void toggle_maximize(Host::Core& core, const BridgeMessage&, std::unique_ptr<BridgeReply> reply) {
  if (gtk_window_is_maximized(GTK_WINDOW(core.window))) {
    gtk_window_unmaximize(GTK_WINDOW(core.window));
  } else {
    gtk_window_maximize(GTK_WINDOW(core.window));
  }
  reply->null();
}

void close_window(Host::Core& core, const BridgeMessage&, std::unique_ptr<BridgeReply> reply) {
  reply->null();
  // After the answer is on its way; closing inside the message handler would tear the view down.
  post_to_main([weak = core.weak_from_this()] {
    if (auto alive = weak.lock(); alive && alive->window != nullptr) gtk_window_close(GTK_WINDOW(alive->window));
  });
}

void start_dragging(Host::Core& core, const BridgeMessage&, std::unique_ptr<BridgeReply> reply) {
  start_window_drag(core);
  reply->null();
}

struct BridgeOp {
  std::string_view op;
  void (*run)(Host::Core&, const BridgeMessage&, std::unique_ptr<BridgeReply>);
};

// Every message the script posts, by its `op`.
constexpr BridgeOp kBridgeOps[] = {
    {"invoke", invoke},
    {"listen", listen},
    {"unlisten", unlisten},
    {"pickFolder", pick_folder_op},
    {"confirm", confirm_op},
    {"minimize", minimize},
    {"toggleMaximize", toggle_maximize},
    {"close", close_window},
    {"startDragging", start_dragging},
};

gboolean on_bridge_message(WebKitUserContentManager*, JSCValue* message, WebKitScriptMessageReply* raw_reply,
                           gpointer data) {
  auto& core = *static_cast<Host::Core*>(data);
  // Only our own page may use the bridge; anything else gets no answer at all.
  if (!core.showing_own_page()) return TRUE;
  auto reply = std::make_unique<BridgeReply>(raw_reply, jsc_value_get_context(message));
  if (!jsc_value_is_object(message) || jsc_value_is_array(message)) {
    reply->error(std::string("bridge message is not an object: ") + kind_of(message));
    return TRUE;
  }
  const BridgeMessage read(message);
  const std::string op = read.text("op");
  for (const BridgeOp& entry : kBridgeOps) {
    if (entry.op == op) {
      entry.run(core, read, std::move(reply));
      return TRUE;
    }
  }
  reply->error("unknown bridge call `" + op + "`");
  return TRUE;
}

}  // namespace

BridgeReply::BridgeReply(WebKitScriptMessageReply* reply, JSCContext* context)
    : reply_(webkit_script_message_reply_ref(reply)), context_(JSC_CONTEXT(g_object_ref(context))) {}

void BridgeReply::command_answer(const CommandResult& result) {
  // One tagged text instead of a value: WebKit does not keep an object's key order.
  std::string text = result ? "=" + *result : "!" + result.error();
  g_autoptr(GBytes) bytes = g_bytes_new(text.data(), text.size());
  give(jsc_value_new_string_from_bytes(context_.get(), bytes));
}

void BridgeReply::boolean(bool value) { give(jsc_value_new_boolean(context_.get(), value)); }

void BridgeReply::string_or_null(const std::string* value) {
  give(value != nullptr ? jsc_value_new_string(context_.get(), value->c_str()) : jsc_value_new_null(context_.get()));
}

void BridgeReply::null() { string_or_null(nullptr); }

void BridgeReply::error(const std::string& message) {
  webkit_script_message_reply_return_error_message(reply_.get(), message.c_str());
}

void BridgeReply::give(JSCValue* value) {
  g_autoptr(JSCValue) owned = value;
  webkit_script_message_reply_return_value(reply_.get(), owned);
}

tl::expected<void, std::string> install_bridge(Host::Core& core) {
  const EmbeddedAsset* asset = find_asset(bridge_script_files(), "/bridge.js");
  if (asset == nullptr) return tl::unexpected(std::string("the page bridge is not among the embedded assets"));
  auto source = decompress_asset(*asset);
  if (!source) return tl::unexpected(source.error());

  core.content.reset(webkit_user_content_manager_new());
  const char* const allowed[] = {"tavra://app/*", nullptr};
  g_autoptr(WebKitUserScript) script =
      webkit_user_script_new(source->c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                             WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, allowed, nullptr);
  webkit_user_content_manager_add_script(core.content.get(), script);
  g_signal_connect(core.content.get(), "script-message-with-reply-received::tavra", G_CALLBACK(on_bridge_message),
                   &core);
  if (!webkit_user_content_manager_register_script_message_handler_with_reply(core.content.get(), kBridgeHandlerName,
                                                                               nullptr)) {
    return tl::unexpected(std::string("cannot register the page bridge"));
  }
  return {};
}

}  // namespace tavra::desktop
