// The page bridge: the script injected into the page, the messages it posts, and the table of
// what each one does.
#include <algorithm>
#include <cstdint>
#include <exception>
#include <string>
#include <string_view>
#include <utility>

#include "bridge_script_files.hpp"
#include "host/host_state.hpp"
#include "host/main_thread.hpp"
#include "tavra/base/utf8.hpp"
#include "tavra/json.hpp"

namespace tavra::desktop {

namespace {

// The message handler the script posts to (window.webkit.messageHandlers.tavra).
constexpr const char* kBridgeHandlerName = "tavra";

// The most a text in one bridge message may hold. A command's arguments are the only large
// one the page sends (a publish request is a few KiB); a bigger one is refused before it is
// copied, so it cannot hold the window.
constexpr std::size_t kMaxMessageText = 4 * 1024 * 1024;

// One message from the script: an object {op, ...}; every field is read as a text.
class BridgeMessage {
 public:
  explicit BridgeMessage(JSCValue* object) : object_(object) {}

  // The string property `name` with its exact bytes (a NUL is part of it); empty when the
  // property is absent or not a string. Fails with "the bridge message's `{name}` is larger
  // than 4 MiB" for a longer text.
  tl::expected<std::string, std::string> text(const char* name) const {
    g_autoptr(JSCValue) value = jsc_value_object_get_property(object_, name);
    if (value == nullptr || !jsc_value_is_string(value)) return std::string();
    // Its length in UTF-16 units, never more than its UTF-8 bytes: known without a copy.
    g_autoptr(JSCValue) length = jsc_value_object_get_property(value, "length");
    const auto too_large = [name] {
      return tl::unexpected("the bridge message's `" + std::string(name) + "` is larger than 4 MiB");
    };
    if (length != nullptr && jsc_value_is_number(length) &&
        jsc_value_to_double(length) > static_cast<double>(kMaxMessageText)) {
      return too_large();
    }
    g_autoptr(GBytes) bytes = jsc_value_to_string_as_bytes(value);
    if (bytes == nullptr) return std::string();
    gsize size = 0;
    const auto* data = static_cast<const char*>(g_bytes_get_data(bytes, &size));
    if (size > kMaxMessageText) return too_large();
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
  const std::uint64_t call = core.page_calls.open(name, args);
  // Called exactly once, on whichever thread answers; the reply is used and freed on the main
  // thread. A call whose page has gone since reaches the reloaded page as an event.
  Responder responder([pending, call, weak = core.weak_from_this()](CommandResult result) {
    post_to_main([pending, call, weak, result = std::move(result)] {
      std::unique_ptr<BridgeReply> owned(pending);
      if (auto alive = weak.lock()) {
        if (auto carried = alive->page_calls.close(call, result)) {
          alive->send_event({"carried-answer", std::move(*carried)});
          return;
        }
      }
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
  auto name = message.text("name");
  if (!name) return reply->error(name.error());
  note_command_call(*name);
  auto args = message.text("args");
  if (!args) return reply->error("the arguments of `" + *name + "` are larger than 4 MiB");
  run_command(core, *name, std::move(*args), std::move(reply));
}

void listen(Host::Core& core, const BridgeMessage& message, std::unique_ptr<BridgeReply> reply) {
  auto event = message.text("event");
  if (!event) return reply->error(event.error());
  reply->null();
  for (const PageEvent& kept : core.page_events.listen(*event)) core.deliver(kept);
}

void unlisten(Host::Core& core, const BridgeMessage& message, std::unique_ptr<BridgeReply> reply) {
  auto event = message.text("event");
  if (!event) return reply->error(event.error());
  core.page_events.unlisten(*event);
  reply->null();
}

void pick_folder_op(Host::Core& core, const BridgeMessage&, std::unique_ptr<BridgeReply> reply) {
  pick_folder(core, std::move(reply));
}

void confirm_op(Host::Core& core, const BridgeMessage& message, std::unique_ptr<BridgeReply> reply) {
  auto text = message.text("message");
  if (!text) return reply->error(text.error());
  auto title = message.text("title");
  if (!title) return reply->error(title.error());
  confirm(core, *text, *title, std::move(reply));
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
  auto reply = std::make_unique<BridgeReply>(raw_reply);
  if (!jsc_value_is_object(message) || jsc_value_is_array(message)) {
    reply->error(std::string("bridge message is not an object: ") + kind_of(message));
    return TRUE;
  }
  const BridgeMessage read(message);
  auto op = read.text("op");
  if (!op) {
    reply->error(op.error());
    return TRUE;
  }
  for (const BridgeOp& entry : kBridgeOps) {
    if (entry.op == *op) {
      entry.run(core, read, std::move(reply));
      return TRUE;
    }
  }
  reply->error("unknown bridge call `" + *op + "`");
  return TRUE;
}

// The reply's kind mark, then its text. Appended, not inserted before a temporary: g++ 12 at -O2
// warns falsely (-Wrestrict) on `"x" + std::string&&`.
std::string marked(char mark, const std::string& text) {
  std::string out;
  out.reserve(text.size() + 1);
  out += mark;
  out += text;
  return out;
}

}  // namespace

BridgeReply::BridgeReply(WebKitScriptMessageReply* reply) : reply_(webkit_script_message_reply_ref(reply)) {}

void BridgeReply::command_answer(const CommandResult& result) {
  if (!result && result.error().cancelled) return send(marked('~', json::write_compact(utf8_lossy(result.error().text))));
  if (!result) return error(result.error().text);
  // A NUL cannot travel in the reply's text, and no JSON text holds one: what stands in its
  // place keeps such an answer invalid, so the page rejects it as before.
  std::string text = marked('=', *result);
  std::replace(text.begin() + 1, text.end(), '\0', '\x01');
  send(std::move(text));
}

void BridgeReply::boolean(bool value) { send(value ? "=true" : "=false"); }

void BridgeReply::string_or_null(const std::string* value) {
  send(value != nullptr ? marked('=', json::write_compact(utf8_lossy(*value))) : std::string("=null"));
}

void BridgeReply::null() { send("=null"); }

void BridgeReply::error(const std::string& message) { send(marked('!', json::write_compact(utf8_lossy(message)))); }

void BridgeReply::send(std::string text) {
  // WebKit reads the text as UTF-8 and would drop it whole for one invalid sequence.
  const std::string valid = utf8_lossy(text);
  webkit_script_message_reply_return_error_message(reply_.get(), valid.c_str());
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
