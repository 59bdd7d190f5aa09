// File drops on a window's web view. Drags from outside the program are taken over from the web
// view, so it never opens a dropped file itself. A drag offering text/uri-list has its list read
// on entry, and the answer to its moves waits for the list: "copy" when it holds a local file,
// "no drop possible" when it holds none (web links), as for any other outside drag. A drop reads
// the list again. Drags that start inside the program are left to the web view. The drag's steps
// go to the core's DropSequence, which decides the answers and hands out the events in order.
//
// GTK emits drag-leave right before drag-drop, so a leave only becomes a cancel when no drop
// follows within a short delay.
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "gtk_app.hpp"
#include "vorlix/drop/drop.hpp"

namespace vorlix::gtk {
namespace {

constexpr guint kLeaveDelayMs = 100;
constexpr const char* kUriList = "text/uri-list";
constexpr const char* kDragKey = "vorlix-drag";  // the drag's number in the DropSequence

struct DropTarget {
  App* app;
  std::string label;
  GtkWidget* view;
  DropSequence sequence;
  GObjectRef<GdkDragContext> drag;   // the drag over the view, entered and not yet left
  GObjectRef<GdkDragContext> drop;   // the dropped drag, finished when its paths arrive
  guint drop_time = 0;
  guint leave_timer = 0;

  ~DropTarget() {
    if (leave_timer) g_source_remove(leave_timer);
  }
};

bool from_outside(GdkDragContext* ctx) { return gtk_drag_get_source_widget(ctx) == nullptr; }

bool offers_uri_list(GdkDragContext* ctx) {
  GdkAtom uri_list = gdk_atom_intern_static_string(kUriList);
  for (GList* t = gdk_drag_context_list_targets(ctx); t; t = t->next)
    if (GDK_POINTER_TO_ATOM(t->data) == uri_list) return true;
  return false;
}

// Widget coordinates are logical pixels; the payload carries physical ones.
DropPosition position_of(GtkWidget* view, gint x, gint y) {
  double scale = gtk_widget_get_scale_factor(view);
  return {x * scale, y * scale};
}

// The URIs of the dragged list, in their order.
std::vector<std::string> uris_of(GtkSelectionData* data) {
  std::vector<std::string> out;
  if (!data || gtk_selection_data_get_length(data) < 0) return out;
  GStrvPtr uris(gtk_selection_data_get_uris(data));
  if (!uris) return out;
  for (gchar** u = uris.get(); *u; ++u) out.emplace_back(*u);
  return out;
}

// Tells the drag what a drop would do; while the drag's list has not arrived, nothing is said
// yet, and the source waits for the answer.
void answer(GdkDragContext* ctx, DropEffect effect, guint time) {
  if (effect == DropEffect::Pending) return;
  gdk_drag_status(ctx, effect == DropEffect::Copy ? GDK_ACTION_COPY : static_cast<GdkDragAction>(0), time);
}

void raise_ready(DropTarget& t) {
  for (const DropEvent& e : t.sequence.take_ready()) {
    // Not expected (every path can be written); said on the error stream rather than lost.
    if (auto raised = raise_drop_event(*t.app, t.label, e); !raised) {
      std::fprintf(stderr, "the %s event of window %s was not raised: %s\n", event_name(e.kind),
                   t.label.c_str(), describe(raised.error()).c_str());
      std::fflush(stderr);
    }
  }
}

void stop_leave_timer(DropTarget& t) {
  if (!t.leave_timer) return;
  g_source_remove(t.leave_timer);
  t.leave_timer = 0;
}

void confirm_leave(DropTarget& t) {
  stop_leave_timer(t);
  t.sequence.confirm_leave();
  raise_ready(t);
}

gboolean on_motion(GtkWidget* view, GdkDragContext* ctx, gint x, gint y, guint time, gpointer data) {
  auto& t = *static_cast<DropTarget*>(data);
  if (!from_outside(ctx)) return FALSE;
  if (t.drag.get() != ctx) {
    if (t.sequence.leave_pending()) confirm_leave(t);
    t.drag.reset(GDK_DRAG_CONTEXT(g_object_ref(ctx)));
    const bool uris = offers_uri_list(ctx);
    guint drag = t.sequence.enter(uris, position_of(view, x, y));
    g_object_set_data(G_OBJECT(ctx), kDragKey, GUINT_TO_POINTER(drag));
    if (uris) gtk_drag_get_data(view, ctx, gdk_atom_intern_static_string(kUriList), time);
    raise_ready(t);
  }
  answer(ctx, t.sequence.effect(), time);
  return TRUE;
}

void on_leave(GtkWidget* view, GdkDragContext* ctx, guint, gpointer data) {
  auto& t = *static_cast<DropTarget*>(data);
  if (!from_outside(ctx)) return;
  g_signal_stop_emission_by_name(view, "drag-leave");
  if (t.drag.get() != ctx) return;
  t.drag.reset();
  t.sequence.leave();
  stop_leave_timer(t);
  t.leave_timer = g_timeout_add(
      kLeaveDelayMs,
      +[](gpointer p) -> gboolean {
        auto& target = *static_cast<DropTarget*>(p);
        target.leave_timer = 0;
        confirm_leave(target);
        return G_SOURCE_REMOVE;
      },
      &t);
}

gboolean on_drop(GtkWidget* view, GdkDragContext* ctx, gint x, gint y, guint time, gpointer data) {
  auto& t = *static_cast<DropTarget*>(data);
  if (!from_outside(ctx)) return FALSE;
  stop_leave_timer(t);
  t.drag.reset();
  if (!t.sequence.drop(position_of(view, x, y))) {
    gtk_drag_finish(ctx, FALSE, FALSE, time);
    raise_ready(t);
    return TRUE;
  }
  t.drop.reset(GDK_DRAG_CONTEXT(g_object_ref(ctx)));
  t.drop_time = time;
  gtk_drag_get_data(view, ctx, gdk_atom_intern_static_string(kUriList), time);
  return TRUE;
}

void on_data_received(GtkWidget* view, GdkDragContext* ctx, gint, gint, GtkSelectionData* selection, guint,
                      guint time, gpointer data) {
  auto& t = *static_cast<DropTarget*>(data);
  if (!from_outside(ctx)) return;
  g_signal_stop_emission_by_name(view, "drag-data-received");
  auto drag = GPOINTER_TO_UINT(g_object_get_data(G_OBJECT(ctx), kDragKey));
  auto arrived = t.sequence.paths_arrived(drag, local_paths(uris_of(selection)));
  if (arrived && arrived->kind == DropEventKind::Hover && t.drag.get() == ctx)
    answer(ctx, t.sequence.effect(), time);
  if (arrived && arrived->kind == DropEventKind::Drop && t.drop.get() == ctx) {
    gtk_drag_finish(ctx, arrived->has_files, FALSE, t.drop_time);
    t.drop.reset();
  }
  raise_ready(t);
}

}  // namespace

void attach_file_drop(App& app, const std::string& label, WebKitWebView* webview) {
  GtkWidget* view = GTK_WIDGET(webview);
  auto* target = new DropTarget{&app, label, view, {}, nullptr, nullptr};
  g_object_set_data_full(G_OBJECT(view), "vorlix-drop-target", target,
                         +[](gpointer p) { delete static_cast<DropTarget*>(p); });
  g_signal_connect(view, "drag-motion", G_CALLBACK(on_motion), target);
  g_signal_connect(view, "drag-leave", G_CALLBACK(on_leave), target);
  g_signal_connect(view, "drag-drop", G_CALLBACK(on_drop), target);
  g_signal_connect(view, "drag-data-received", G_CALLBACK(on_data_received), target);
}

}  // namespace vorlix::gtk
