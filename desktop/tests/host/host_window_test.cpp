// The real window on a private X display: the self-test page drives the bridge and reports
// what it saw; the host's answers, events, policy and refusals are checked here.
#include <dlfcn.h>
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "fake_pointer.hpp"
#include "host/host.hpp"
#include "host/page_reply.hpp"
#include "host_test_page.hpp"
#include "tavra/json.hpp"

namespace tavra::desktop {
namespace {

WebKitWebView* find_view(GtkWidget* widget) {
  if (WEBKIT_IS_WEB_VIEW(widget)) return WEBKIT_WEB_VIEW(widget);
  if (!GTK_IS_CONTAINER(widget)) return nullptr;
  WebKitWebView* found = nullptr;
  GList* children = gtk_container_get_children(GTK_CONTAINER(widget));
  for (GList* child = children; child != nullptr && found == nullptr; child = child->next) {
    found = find_view(GTK_WIDGET(child->data));
  }
  g_list_free(children);
  return found;
}

GtkWindow* main_window() {
  GList* toplevels = gtk_window_list_toplevels();
  GtkWindow* found = nullptr;
  for (GList* item = toplevels; item != nullptr; item = item->next) {
    if (std::string(gtk_widget_get_name(GTK_WIDGET(item->data))) == "main") found = GTK_WINDOW(item->data);
  }
  g_list_free(toplevels);
  return found;
}

// Saves what the view shows, then closes the host.
void screenshot_then_close(Host& host, const std::string& path) {
  WebKitWebView* view = find_view(GTK_WIDGET(main_window()));
  ASSERT_NE(view, nullptr);
  struct Job {
    Host* host;
    std::string path;
  };
  webkit_web_view_get_snapshot(
      view, WEBKIT_SNAPSHOT_REGION_VISIBLE, WEBKIT_SNAPSHOT_OPTIONS_NONE, nullptr,
      [](GObject* source, GAsyncResult* result, gpointer data) {
        std::unique_ptr<Job> job(static_cast<Job*>(data));
        GError* error = nullptr;
        cairo_surface_t* surface = webkit_web_view_get_snapshot_finish(WEBKIT_WEB_VIEW(source), result, &error);
        if (surface != nullptr) {
          cairo_surface_write_to_png(surface, job->path.c_str());
          cairo_surface_destroy(surface);
        }
        if (error != nullptr) g_error_free(error);
        job->host->close();
      },
      new Job{&host, path});
}

struct Observed {
  std::vector<std::string> calls;
  std::string report;
  std::string title;
  int default_width = 0;
  int default_height = 0;
  int min_width = 0;
  int min_height = 0;
  bool resizable = false;
  bool decorated = false;
  std::string role;
  bool has_icons = false;
  bool automation_allowed = true;
  bool developer_extras = true;
};

const json::Value& at(const json::Value& object, std::string_view key) {
  static const json::Value missing;
  const json::Value* value = object.find(key);
  EXPECT_NE(value, nullptr) << "no " << key << " in the page's report";
  return value != nullptr ? *value : missing;
}

// Keys in no order WebKit would choose, nested in an object and in a list.
constexpr const char* kOrderedAnswer =
    R"({"zeta":1,"alpha":{"y":true,"b":null,"m":"x"},"mid":[{"k2":2,"k10":10,"k1":1}],"10":"n","beta":[]})";

TEST(HostWindow, PageDrivesTheBridgeUnderItsPolicy) {
  HostConfig config;
  config.window.page = "/selftest.html";
  config.assets = host_test_page();
  auto created = Host::create(config);
  ASSERT_TRUE(created) << created.error();
  Host& host = **created;
  std::shared_ptr<AppHandle> app = host.app_handle();
  Observed seen;
  std::vector<std::thread> workers;

  // Before the page exists: kept until it listens.
  app->emit("early", R"({"n":1})");

  host.set_command_handler([&](std::string_view name, std::string args, Responder responder) {
    seen.calls.emplace_back(name);
    if (name == "ready") {
      GtkWindow* window = main_window();
      seen.title = gtk_window_get_title(window);
      gtk_window_get_default_size(window, &seen.default_width, &seen.default_height);
      WebKitWebView* view = find_view(GTK_WIDGET(window));
      gtk_widget_get_size_request(GTK_WIDGET(view), &seen.min_width, &seen.min_height);
      seen.resizable = gtk_window_get_resizable(window);
      seen.decorated = gtk_window_get_decorated(window);
      seen.role = gtk_window_get_role(window);
      seen.automation_allowed = webkit_web_context_is_automation_allowed(webkit_web_view_get_context(view));
      seen.developer_extras = webkit_settings_get_enable_developer_extras(webkit_web_view_get_settings(view));
      GList* icons = gtk_window_get_icon_list(window);
      seen.has_icons = g_list_length(icons) == 7;
      g_list_free(icons);
      responder.respond("\"ready\"");
    } else if (name == "echo") {
      responder.respond(args);
    } else if (name == "fail") {
      responder.respond(tl::unexpected(std::string("it failed: \"quoted\" ü")));
    } else if (name == "cancelled") {
      responder.respond(tl::unexpected(CommandFailure("fetch cancelled", true)));
    } else if (name == "later") {
      workers.emplace_back([responder] { responder.respond("\"from a worker\""); });
    } else if (name == "drop") {
      // Every copy is dropped unanswered.
    } else if (name == "bad-answer") {
      responder.respond("{not json");
    } else if (name == "emit") {
      // The answer follows the event through the main loop, so the page has it by then.
      workers.emplace_back([app, responder] {
        app->emit("live", R"({"from":"worker"})");
        responder.respond("null");
      });
    } else if (name == "ordered") {
      responder.respond(kOrderedAnswer);
    } else if (name == "args-length") {
      responder.respond(std::to_string(args.size()));
    } else if (name == "maximized") {
      responder.respond(gtk_window_is_maximized(main_window()) ? "true" : "false");
    } else if (name == "report") {
      seen.report = args;
      responder.respond("null");
      std::filesystem::create_directories(TAVRA_ARTIFACTS_DIR);
      screenshot_then_close(host, std::string(TAVRA_ARTIFACTS_DIR) + "/host-window.png");
    } else {
      return false;
    }
    return true;
  });
  host.run();
  for (auto& worker : workers) worker.join();

  EXPECT_EQ(seen.title, "Tavra \u2014 Build Distribution");
  EXPECT_EQ(seen.default_width, 1280);
  EXPECT_EQ(seen.default_height, 820);
  EXPECT_EQ(seen.min_width, 900);
  EXPECT_EQ(seen.min_height, 620);
  EXPECT_TRUE(seen.resizable);
  EXPECT_TRUE(seen.decorated);
  EXPECT_EQ(seen.role, "main");
  EXPECT_FALSE(seen.automation_allowed);
  EXPECT_FALSE(seen.developer_extras);
  EXPECT_TRUE(seen.has_icons);
  ASSERT_FALSE(seen.report.empty()) << "the page never reported";
  auto parsed = json::read<json::Value>(seen.report);
  ASSERT_TRUE(parsed) << parsed.error().display();
  const json::Value& r = *parsed;
  ASSERT_EQ(r.find("crashed"), nullptr) << at(r, "crashed").text;
  ASSERT_FALSE(seen.calls.empty());
  EXPECT_EQ(seen.calls.front(), "ready");
  EXPECT_EQ(at(r, "first").text, "ready");

  // Arguments arrive as the page's JSON and come back parsed; no arguments is "{}".
  auto echoed = json::read<json::Value>(R"({"text":"ü — \"quoted\" )" "\u2028" R"(","n":3,"list":[true,null]})");
  ASSERT_TRUE(echoed);
  EXPECT_EQ(at(r, "echo"), *echoed);
  EXPECT_EQ(at(r, "echoDefault").kind, json::Value::Kind::object);
  EXPECT_TRUE(at(r, "echoDefault").members.empty());

  // Errors reach the page as the plain string, whoever produced them.
  struct Rejection {
    const char* key;
    std::string text;
  };
  for (const Rejection& c : {Rejection{"fail", "it failed: \"quoted\" ü"}, Rejection{"unknown", "unknown command `Echo`"},
                             Rejection{"dropped", kUnansweredCommandError},
                             Rejection{"badAnswer", "the command's answer is not valid JSON"}}) {
    const json::Value& outcome = at(r, c.key);
    EXPECT_EQ(at(outcome, "rejectedWith").text, c.text) << c.key;
    EXPECT_TRUE(at(outcome, "isString").bool_value) << c.key;
  }
  EXPECT_EQ(std::count(seen.calls.begin(), seen.calls.end(), "Echo"), 1);
  EXPECT_EQ(at(at(r, "cancelled"), "text").text, "fetch cancelled");
  EXPECT_TRUE(at(at(r, "cancelled"), "cancelled").bool_value);
  EXPECT_TRUE(at(at(r, "cancelled"), "frozen").bool_value);

  // Integer-like keys come first in any JavaScript object; every other key keeps its place.
  EXPECT_EQ(at(r, "ordered").text,
            R"({"10":"n","zeta":1,"alpha":{"y":true,"b":null,"m":"x"},"mid":[{"k2":2,"k10":10,"k1":1}],"beta":[]})");
  EXPECT_EQ(at(at(r, "nulName"), "rejectedWith").text, std::string("unknown command `echo\0x`", 24));
  EXPECT_EQ(std::count(seen.calls.begin(), seen.calls.end(), std::string("echo\0x", 6)), 1);
  EXPECT_EQ(at(at(r, "rawArgsLength"), "text").text, "=15");
  const char* const kinds[] = {"string", "number", "null", "boolean", "array"};
  ASSERT_EQ(at(r, "notObjects").items.size(), std::size(kinds));
  for (std::size_t i = 0; i < std::size(kinds); ++i) {
    EXPECT_EQ(at(at(r, "notObjects").items[i], "text").text,
              std::string("!\"bridge message is not an object: ") + kinds[i] + "\"");
  }
  EXPECT_EQ(at(at(r, "bigArgs"), "rejectedWith").text, "the arguments of `args-length` are larger than 4 MiB");
  EXPECT_EQ(at(at(r, "bigRawArgs"), "text").text, "!\"the arguments of `args-length` are larger than 4 MiB\"");
  EXPECT_EQ(at(at(r, "bigEvent"), "text").text, "!\"the bridge message's `event` is larger than 4 MiB\"");
  EXPECT_EQ(at(r, "fullArgs").uint_value, 4u * 1024 * 1024);
  EXPECT_EQ(std::count(seen.calls.begin(), seen.calls.end(), "args-length"), 2);
  EXPECT_EQ(at(r, "later").text, "from a worker");

  EXPECT_EQ(at(at(r, "early"), "n").uint_value, 1u);
  EXPECT_EQ(at(at(r, "live"), "from").text, "worker");
  EXPECT_EQ(at(at(r, "keptAfterUnlisten"), "from").text, "worker");

  EXPECT_EQ(at(r, "status").uint_value, 200u);
  EXPECT_EQ(at(r, "policy").text, kContentSecurityPolicy);
  EXPECT_EQ(at(r, "contentType").text, "text/html; charset=utf-8");
  EXPECT_EQ(at(r, "missingStatus").uint_value, 404u);
  EXPECT_EQ(at(r, "missingPolicy").text, kContentSecurityPolicy);
  EXPECT_EQ(at(r, "rootStatus").uint_value, 404u);
  EXPECT_EQ(at(r, "nonce").text.size(), 24u);
  EXPECT_NE(at(r, "nonce").text, at(r, "nonceAgain").text);

  // The policy applies: no inline script, no eval; inline style attributes still work.
  EXPECT_FALSE(at(r, "inlineScriptRan").bool_value);
  EXPECT_FALSE(at(r, "evalRan").bool_value);
  EXPECT_EQ(at(r, "styleAttributeWidth").uint_value, 37u);
  EXPECT_TRUE(at(r, "secureContext").bool_value);
  EXPECT_TRUE(at(r, "bridgeFrozen").bool_value);

  EXPECT_FALSE(at(r, "opened").bool_value);
  EXPECT_EQ(at(r, "location").text, "tavra://app/selftest.html");
  EXPECT_TRUE(at(r, "maximized").bool_value);
  EXPECT_TRUE(at(r, "windowCallAnswer").bool_value);
  EXPECT_TRUE(std::filesystem::exists(std::string(TAVRA_ARTIFACTS_DIR) + "/host-window.png"));
}

// A second window of the test offers two files and a web link; the X pointer, driven through
// XTest, drags them onto the host's window and drops them, then drags again and leaves. Every
// step waits for what must have happened before it (a window shown, a drag begun, an event
// seen by the page), however long the machine takes; a gesture that started no drag is made
// again.
struct DragRig {
  Host* host = nullptr;
  GtkWidget* source = nullptr;
  std::vector<std::pair<std::string, std::string>> seen;  // event name, payload
  enum class Step { press, start_drag, over_target, drop, back_to_source, done } step = Step::press;
  int round = 1;          // 1: drag and drop; 2: drag over and leave
  int drags_begun = 0;    // the source's drag-begin and drag-end signals
  int drags_ended = 0;
  int begun_before = 0;   // drags_begun at the last press
  int tries = 0;          // ticks spent moving without a drag having begun
  int ticks = 0;
  gint64 give_up_at = 0;  // a hang bound only, far beyond any slow machine

  std::size_t count(const std::string& name) const {
    return static_cast<std::size_t>(std::count_if(seen.begin(), seen.end(), [&](auto& e) { return e.first == name; }));
  }
};

void pointer_to(GtkWidget* widget, int dx = 0) {
  gint x = 0;
  gint y = 0;
  gdk_window_get_origin(gtk_widget_get_window(widget), &x, &y);
  fake_pointer_move(x + gtk_widget_get_allocated_width(widget) / 2 + dx, y + gtk_widget_get_allocated_height(widget) / 2);
}

void button(bool pressed) { fake_pointer_button(pressed); }

bool shown(GtkWidget* widget) {
  GdkWindow* window = widget != nullptr ? gtk_widget_get_window(widget) : nullptr;
  return window != nullptr && gdk_window_is_viewable(window);
}

void offer_files(GtkWidget*, GdkDragContext*, GtkSelectionData* data, guint, guint, gpointer) {
  gchar* uris[] = {const_cast<gchar*>("file:///tmp/tavra%20drop/build%20%22one%22"),
                   const_cast<gchar*>("https://example.com/not-a-file"), const_cast<gchar*>("file:///tmp/b"),
                   nullptr};
  gtk_selection_data_set_uris(data, uris);
}

// One pointer action per tick.
gboolean drag_tick(gpointer data) {
  auto& rig = *static_cast<DragRig*>(data);
  GtkWidget* target = GTK_WIDGET(main_window());
  if (g_get_monotonic_time() > rig.give_up_at) {  // the events never came: end and let the checks fail
    button(false);
    rig.host->close();
    return G_SOURCE_REMOVE;
  }
  const int jiggle = (++rig.ticks % 2) * 6;
  using Step = DragRig::Step;
  switch (rig.step) {
    case Step::press:
      // Both windows on the screen, and the last drag over.
      if (shown(rig.source) && shown(target) && rig.drags_ended == rig.drags_begun) {
        pointer_to(rig.source);
        button(true);
        rig.begun_before = rig.drags_begun;
        rig.tries = 0;
        rig.step = Step::start_drag;
      }
      break;
    case Step::start_drag:
      if (rig.drags_begun > rig.begun_before) {
        rig.step = Step::over_target;
      } else if (++rig.tries > 20) {  // the press was not taken as the start of a drag: again
        button(false);
        rig.step = Step::press;
      } else {
        pointer_to(rig.source, 40 + jiggle);  // past the drag threshold
      }
      break;
    case Step::over_target:
      pointer_to(target, jiggle);
      if (rig.count("drag-enter") == static_cast<std::size_t>(rig.round)) {
        rig.step = rig.round == 1 ? Step::drop : Step::back_to_source;
      }
      break;
    case Step::drop:
      button(false);
      if (rig.count("drag-drop") == 1 && rig.drags_ended == rig.drags_begun) {
        rig.round = 2;
        rig.step = Step::press;
      }
      break;
    case Step::back_to_source:
      pointer_to(rig.source, jiggle);
      if (rig.count("drag-leave") == 1) {
        button(false);
        rig.step = Step::done;
      }
      break;
    case Step::done:
      rig.host->close();
      return G_SOURCE_REMOVE;
  }
  return G_SOURCE_CONTINUE;
}

GtkWidget* drag_source(DragRig& rig) {
  GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  gtk_window_set_title(GTK_WINDOW(window), "drag source");
  gtk_window_set_default_size(GTK_WINDOW(window), 200, 200);
  gtk_window_move(GTK_WINDOW(window), 1380, 100);
  GtkWidget* box = gtk_event_box_new();
  gtk_container_add(GTK_CONTAINER(window), box);
  static const GtkTargetEntry kTargets[] = {{const_cast<gchar*>("text/uri-list"), 0, 0}};
  gtk_drag_source_set(box, GDK_BUTTON1_MASK, kTargets, 1, GDK_ACTION_COPY);
  g_signal_connect(box, "drag-data-get", G_CALLBACK(offer_files), nullptr);
  g_signal_connect(box, "drag-begin", G_CALLBACK(+[](GtkWidget*, GdkDragContext*, gpointer data) {
                     ++static_cast<DragRig*>(data)->drags_begun;
                   }),
                   &rig);
  g_signal_connect(box, "drag-end", G_CALLBACK(+[](GtkWidget*, GdkDragContext*, gpointer data) {
                     ++static_cast<DragRig*>(data)->drags_ended;
                   }),
                   &rig);
  gtk_widget_show_all(window);
  return window;
}

TEST(HostWindow, FilesDraggedOverTheWindowReachThePage) {
  HostConfig config;
  config.window.page = "/drop.html";
  config.assets = host_test_page();
  auto created = Host::create(config);
  ASSERT_TRUE(created) << created.error();
  Host& host = **created;
  DragRig rig;
  rig.host = &host;
  host.set_command_handler([&](std::string_view name, std::string args, Responder responder) {
    if (name == "ready") {
      gtk_window_move(main_window(), 0, 0);
      rig.source = drag_source(rig);
      rig.give_up_at = g_get_monotonic_time() + 240 * G_USEC_PER_SEC;
      g_timeout_add(50, drag_tick, &rig);
    } else if (name == "saw") {
      auto event = json::read<json::Value>(args);
      if (event) {
        const json::Value* payload = event->find("payload");
        std::string text = "null";
        if (payload != nullptr && !payload->is_null()) {
          text.clear();
          for (const json::Value& path : payload->find("paths")->items) text += path.text + "|";
        }
        rig.seen.emplace_back(event->find("name")->text, text);
      }
    } else {
      return false;
    }
    responder.respond("null");
    return true;
  });
  host.run();
  if (rig.source != nullptr) gtk_widget_destroy(rig.source);

  // Local files only, as paths; the leave GTK sends just before a drop is not passed on.
  const std::string paths = "/tmp/tavra drop/build \"one\"|/tmp/b|";
  const std::vector<std::pair<std::string, std::string>> expected = {
      {"drag-enter", paths}, {"drag-drop", paths}, {"drag-enter", paths}, {"drag-leave", "null"}};
  EXPECT_EQ(rig.seen, expected);
}


// Which script context each bridge message arrives in, seen from a signal emission hook (the
// host's own handler stops the signal): whether the latest message came in another context
// than the one before it, that one being gone or not.
struct ContextWatch {
  JSCContext* noted = nullptr;  // never dereferenced; only compared
  bool noted_gone = false;
  bool replaced = false;
  gulong hook = 0;
  guint signal = 0;

  static void gone(gpointer data, GObject*) { static_cast<ContextWatch*>(data)->noted_gone = true; }

  static gboolean on_message(GSignalInvocationHint*, guint count, const GValue* values, gpointer data) {
    auto& watch = *static_cast<ContextWatch*>(data);
    if (count < 2) return TRUE;
    auto* message = static_cast<JSCValue*>(g_value_get_object(&values[1]));
    JSCContext* context = message != nullptr ? jsc_value_get_context(message) : nullptr;
    if (context == nullptr) return TRUE;
    watch.replaced = watch.noted != nullptr && (watch.noted_gone || context != watch.noted);
    if (watch.noted == nullptr || watch.replaced) {
      if (watch.noted != nullptr && !watch.noted_gone) g_object_weak_unref(G_OBJECT(watch.noted), &gone, &watch);
      watch.noted = context;
      watch.noted_gone = false;
      g_object_weak_ref(G_OBJECT(context), &gone, &watch);
    }
    return TRUE;
  }

  // A reply value made in any context but the one of the latest message, which is the only
  // one WebKit still uses (its own builds assert it).
  int stale_replies = 0;
  void check_reply(JSCValue* value) {
    if (jsc_value_get_context(value) != noted || noted_gone) ++stale_replies;
  }

  void start() {
    signal = g_signal_lookup("script-message-with-reply-received", WEBKIT_TYPE_USER_CONTENT_MANAGER);
    hook = g_signal_add_emission_hook(signal, 0, &on_message, this, nullptr);
    current = this;
  }
  static inline ContextWatch* current = nullptr;  // for the reply hook below
  ~ContextWatch() {
    current = nullptr;
    if (hook != 0) g_signal_remove_emission_hook(signal, hook);
    if (noted != nullptr && !noted_gone) g_object_weak_unref(G_OBJECT(noted), &gone, this);
  }
};

}  // namespace
}  // namespace tavra::desktop

// Stands in for WebKit's own while a ContextWatch runs, which sees every reply value the host
// gives; the host is linked into this program, so its calls come here first.
extern "C" void webkit_script_message_reply_return_value(WebKitScriptMessageReply* reply, JSCValue* value) {
  using Real = void (*)(WebKitScriptMessageReply*, JSCValue*);
  static const Real real = reinterpret_cast<Real>(dlsym(RTLD_NEXT, "webkit_script_message_reply_return_value"));
  if (tavra::desktop::ContextWatch::current != nullptr) tavra::desktop::ContextWatch::current->check_reply(value);
  real(reply, value);
}

namespace tavra::desktop {
namespace {

// WebKit drops the script context of its bridge messages after 10 s without one and makes a
// new one for the next message. Answers that come after that (a stalled server, a dialog left
// open) and the calls after them must not bring the engine down.
TEST(HostWindow, AnswersAfterTheEngineReplacedItsScriptContext) {
  HostConfig config;
  config.window.page = "/late.html";
  config.assets = host_test_page();
  auto created = Host::create(config);
  ASSERT_TRUE(created) << created.error();
  Host& host = **created;
  ContextWatch watch;
  watch.start();
  std::vector<std::pair<Responder, std::string>> waiting;
  std::string report;
  host.set_command_handler([&](std::string_view name, std::string args, Responder responder) {
    if (name == "late") {
      waiting.emplace_back(std::move(responder), std::move(args));
      return true;
    }
    if (name == "context-replaced") {
      if (watch.replaced) {
        for (auto& [late, args_json] : waiting) late.respond(args_json);
        waiting.clear();
      }
      responder.respond(watch.replaced ? "true" : "false");
    } else if (name == "echo") {
      responder.respond(args);
    } else if (name == "report") {
      report = args;
      responder.respond("null");
      host.close();
    } else if (name == "ready") {
      responder.respond("null");
    } else {
      return false;
    }
    return true;
  });
  host.run();

  ASSERT_FALSE(report.empty()) << "the page never reported";
  auto parsed = json::read<json::Value>(report);
  ASSERT_TRUE(parsed) << parsed.error().display();
  const json::Value& r = *parsed;
  ASSERT_EQ(r.find("crashed"), nullptr) << at(r, "crashed").text;
  ASSERT_EQ(at(r, "late").items.size(), 8u);
  for (std::size_t i = 0; i < 8; ++i) EXPECT_EQ(at(at(r, "late").items[i], "i").uint_value, i);
  ASSERT_EQ(at(r, "after").items.size(), 50u);
  EXPECT_EQ(at(r, "after").items[49].uint_value, 49u);
  EXPECT_EQ(at(at(r, "last"), "i").text, "last");
  EXPECT_EQ(watch.stale_replies, 0) << "answers were made in a script context WebKit had let go";
}

}  // namespace
}  // namespace tavra::desktop
