// Window moves from the page, and files dragged onto the window.
#include <string>
#include <vector>

#include "host/host_state.hpp"
#include "host/main_thread.hpp"
#include "tavra/base/utf8.hpp"
#include "tavra/json.hpp"

namespace tavra::desktop {
namespace {

// The payload of "drag-enter" and "drag-drop".
struct DroppedPaths {
  // Local file paths from the dropped URI list, in list order; URIs without a filename are
  // skipped.
  std::vector<std::string> paths;
};

}  // namespace
}  // namespace tavra::desktop

// Lets json::write_compact write DroppedPaths as an object with one "paths" field, giving
// {"paths":[...]}.
template <>
struct tavra::json::Record<tavra::desktop::DroppedPaths> {
  static constexpr std::string_view name = "DroppedPaths";
  static constexpr auto fields = std::make_tuple(field("paths", &tavra::desktop::DroppedPaths::paths));
};

namespace tavra::desktop {

namespace {

// {"paths":[...]} from a text/uri-list; only local files have a path.
std::string paths_payload(GtkSelectionData* data) {
  DroppedPaths dropped;
  g_auto(GStrv) uris = gtk_selection_data_get_uris(data);
  // A selection without URIs yields a null list, which gives an empty array.
  for (gchar** uri = uris; uris != nullptr && *uri != nullptr; ++uri) {
    g_autofree gchar* path = g_filename_from_uri(*uri, nullptr, nullptr);
    if (path == nullptr) continue;
    // Paths that are not UTF-8 are shown with U+FFFD, as every path the page sees.
    dropped.paths.push_back(utf8_lossy(path));
  }
  return json::write_compact(dropped);
}

// Records the latest press on the view, since start_window_drag needs its button, root coordinates
// and event time. Returning FALSE lets the page still get the click.
gboolean on_button_press(GtkWidget*, GdkEventButton* event, gpointer data) {
  auto& press = static_cast<Host::Core*>(data)->last_press;
  press = {event->button, static_cast<gint>(event->x_root), static_cast<gint>(event->y_root), event->time, true};
  return FALSE;
}

void request_uris(GtkWidget* widget, GdkDragContext* context, guint time) {
  gtk_drag_get_data(widget, context, gdk_atom_intern_static_string("text/uri-list"), time);
}

// Each motion cancels a leave that is still waiting, so a leave followed by a re-entry within one
// idle turn never reaches the page. Only the first motion of a drag asks for the URIs, tagged as
// enter.
gboolean on_drag_motion(GtkWidget* widget, GdkDragContext* context, gint, gint, guint time, gpointer data) {
  auto& core = *static_cast<Host::Core*>(data);
  if (core.pending_leave != 0) {
    g_source_remove(core.pending_leave);
    core.pending_leave = 0;
  }
  if (!core.in_drag) {
    core.in_drag = true;
    core.drop_request = DropRequest::enter;
    request_uris(widget, context, time);
  }
  // Answers copy on every motion and returns TRUE, so this handler decides the drop status.
  gdk_drag_status(context, GDK_ACTION_COPY, time);
  return TRUE;
}

void on_drag_leave(GtkWidget*, GdkDragContext*, guint, gpointer data) {
  auto& core = *static_cast<Host::Core*>(data);
  // GTK also sends a leave right before a drop: tell the page only if no drop follows.
  if (core.pending_leave != 0) g_source_remove(core.pending_leave);
  // drag-leave is sent at the next idle turn; a drop or a motion that arrives first removes this
  // source, and the page then sees no leave.
  core.pending_leave = g_idle_add(
      [](gpointer user) -> gboolean {
        auto& owner = *static_cast<Host::Core*>(user);
        owner.pending_leave = 0;
        owner.in_drag = false;
        owner.send_event({"drag-leave", "null"});
        return G_SOURCE_REMOVE;
      },
      &core);
}

gboolean on_drag_drop(GtkWidget* widget, GdkDragContext* context, gint, gint, guint time, gpointer data) {
  auto& core = *static_cast<Host::Core*>(data);
  if (core.pending_leave != 0) {
    g_source_remove(core.pending_leave);
    core.pending_leave = 0;
  }
  core.in_drag = false;
  // The drop asks for the URIs again; on_drag_data then sends drag-drop and finishes the drag.
  core.drop_request = DropRequest::drop;
  request_uris(widget, context, time);
  return TRUE;
}

void on_drag_data(GtkWidget*, GdkDragContext* context, gint, gint, GtkSelectionData* selection, guint,
                  guint time, gpointer data) {
  auto& core = *static_cast<Host::Core*>(data);
  // drop_request records why the data was asked for. It is reset before sending, so data arriving
  // without a request sends nothing.
  const DropRequest request = core.drop_request;
  core.drop_request = DropRequest::none;
  if (request == DropRequest::enter) {
    core.send_event({"drag-enter", paths_payload(selection)});
  } else if (request == DropRequest::drop) {
    core.send_event({"drag-drop", paths_payload(selection)});
    // Reports success without asking the source to delete its data.
    gtk_drag_finish(context, TRUE, FALSE, time);
  }
}

}  // namespace

void connect_window_moves_and_drops(Host::Core& core) {
  gtk_widget_add_events(GTK_WIDGET(core.view), GDK_BUTTON_PRESS_MASK);
  g_signal_connect(core.view, "button-press-event", G_CALLBACK(on_button_press), &core);

  // Drops are taken on the window: the view would otherwise open the file as a page.
  gtk_drag_dest_unset(GTK_WIDGET(core.view));
  static const GtkTargetEntry kTargets[] = {{const_cast<gchar*>("text/uri-list"), 0, 0}};
  // No default flags: motion, drop and data handling are all done by the handlers connected below.
  gtk_drag_dest_set(core.window, static_cast<GtkDestDefaults>(0), kTargets, 1, GDK_ACTION_COPY);
  g_signal_connect(core.window, "drag-motion", G_CALLBACK(on_drag_motion), &core);
  g_signal_connect(core.window, "drag-leave", G_CALLBACK(on_drag_leave), &core);
  g_signal_connect(core.window, "drag-drop", G_CALLBACK(on_drag_drop), &core);
  g_signal_connect(core.window, "drag-data-received", G_CALLBACK(on_drag_data), &core);
}

void start_window_drag(Host::Core& core) {
  const ButtonPress& press = core.last_press;
  // A move drag needs a real press event; with no press seen yet, or no window, the request is
  // ignored.
  if (!press.seen || core.window == nullptr) return;
  gtk_window_begin_move_drag(GTK_WINDOW(core.window), static_cast<gint>(press.button), press.root_x, press.root_y,
                             press.time);
}

}  // namespace tavra::desktop
