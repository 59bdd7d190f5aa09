// The window service's native part (its command table is core/services/window.cpp): moving and
// maximising the GTK window, and the queries of its state, size, position, theme and monitors.
#include <gtk/gtk.h>

#include <map>

#include <nlohmann/json.hpp>

#include "gtk_app.hpp"

namespace vorlix::gtk {

namespace {

// Key under which the GTK window's object holds its Press record; the constructor stores it,
// on_button_press fills it and start_dragging reads it.
constexpr const char* kLastPress = "vorlix-last-press";

// The last button press on the web view, in root-window coordinates as gtk_window_begin_move_drag
// takes them. The defaults (button 1, the current time) serve when no press was recorded, and seen
// tells the two cases apart.
struct Press {
  guint button = 1;
  gint x_root = 0;
  gint y_root = 0;
  guint32 time = GDK_CURRENT_TIME;
  bool seen = false;
};

// Only events of type GDK_BUTTON_PRESS are recorded; GDK_2BUTTON_PRESS and the like leave the
// record as it was. The root coordinates are truncated to whole pixels.
gboolean on_button_press(GtkWidget*, GdkEventButton* event, gpointer window) {
  auto* press = static_cast<Press*>(g_object_get_data(G_OBJECT(window), kLastPress));
  if (press && event->type == GDK_BUTTON_PRESS) {
    press->button = event->button;
    press->x_root = static_cast<gint>(event->x_root);
    press->y_root = static_cast<gint>(event->y_root);
    press->time = event->time;
    press->seen = true;
  }
  return FALSE;  // the web view handles the press as usual
}

nlohmann::json size_json(int w, int h) { return {{"width", w}, {"height", h}}; }
nlohmann::json position_json(int x, int y) { return {{"x", x}, {"y", y}}; }

// A monitor as JSON, or JSON null when there is none. GDK gives logical pixels, which are
// multiplied by the scale factor: a 1920x1080 monitor at scale 2 reports 3840x2160. The name is
// the monitor's model, or null when GDK has none.
nlohmann::json monitor_json(GdkMonitor* m) {
  if (!m) return nullptr;
  GdkRectangle r;
  gdk_monitor_get_geometry(m, &r);
  int scale = gdk_monitor_get_scale_factor(m);
  const char* model = gdk_monitor_get_model(m);
  return {{"name", model ? nlohmann::json(model) : nlohmann::json()},
          {"size", size_json(r.width * scale, r.height * scale)},
          {"position", position_json(r.x * scale, r.y * scale)},
          {"scaleFactor", static_cast<double>(scale)}};
}

// The window a command acts on, with what most commands read of it.
struct Target {
  // Built afresh for each command. Before the window is realised gdk is null and state is 0, so
  // every state flag then reads false.
  explicit Target(GtkWindow* w)
      : win(w),
        widget(GTK_WIDGET(w)),
        gdk(gtk_widget_get_window(widget)),
        state(gdk ? gdk_window_get_state(gdk) : static_cast<GdkWindowState>(0)),
        scale(gtk_widget_get_scale_factor(widget)) {}
  GtkWindow* win;
  GtkWidget* widget;
  GdkWindow* gdk;
  GdkWindowState state;
  int scale;
};

// Replies with the JSON text true or false.
InvokeReply flag(bool b) { return InvokeReply::ok(b ? "true" : "false"); }

// Begins an interactive move from the recorded press. Without one, it starts from the pointer's
// current position with button 1 and GDK_CURRENT_TIME, or from 0,0 when there is no seat or
// pointer. The record is never cleared, so later calls reuse the same press.
InvokeReply start_dragging(const Target& t) {
  Press fallback;
  auto* press = static_cast<Press*>(g_object_get_data(G_OBJECT(t.win), kLastPress));
  if (!press || !press->seen) {
    // No press seen: start from where the pointer is now.
    press = &fallback;
    GdkDisplay* display = gtk_widget_get_display(t.widget);
    if (GdkSeat* seat = gdk_display_get_default_seat(display))
      if (GdkDevice* pointer = gdk_seat_get_pointer(seat))
        gdk_device_get_position(pointer, nullptr, &fallback.x_root, &fallback.y_root);
  }
  gtk_window_begin_move_drag(t.win, static_cast<gint>(press->button), press->x_root, press->y_root, press->time);
  return InvokeReply::ok("null");
}

InvokeReply toggle_maximize(const Target& t) {
  // Only a window that may be resized is maximised or restored.
  if (gtk_window_get_resizable(t.win)) {
    // A resizable window toggles between maximised and restored; a fixed-size one is left as it is
    // and still gets a null reply.
    if (gtk_window_is_maximized(t.win))
      gtk_window_unmaximize(t.win);
    else
      gtk_window_maximize(t.win);
  }
  return InvokeReply::ok("null");
}

// Only the prefer-dark setting is read; the reply is a JSON string, "dark" or "light".
InvokeReply theme(const Target& t) {
  gboolean dark = FALSE;
  if (GtkSettings* s = gtk_widget_get_settings(t.widget))
    g_object_get(s, "gtk-application-prefer-dark-theme", &dark, nullptr);
  return InvokeReply::ok(dark ? "\"dark\"" : "\"light\"");
}

// The size of the web view, the window's one child, or of the window itself when it has no child,
// in physical pixels: an 800x600 allocation at scale 2 reports 1600x1200.
InvokeReply inner_size(const Target& t) {
  GtkWidget* child = gtk_bin_get_child(GTK_BIN(t.win));
  GtkAllocation a{0, 0, 0, 0};
  gtk_widget_get_allocation(child ? child : t.widget, &a);
  return InvokeReply::ok(size_json(a.width * t.scale, a.height * t.scale).dump());
}

// The outer rectangle, decorations included; all zero before the window is realised.
GdkRectangle frame(const Target& t) {
  GdkRectangle r{0, 0, 0, 0};
  if (t.gdk) gdk_window_get_frame_extents(t.gdk, &r);
  return r;
}

// The screen position of the client area's top-left corner, scaled like the sizes; 0,0 before the
// window is realised.
InvokeReply inner_position(const Target& t) {
  int x = 0, y = 0;
  if (t.gdk) gdk_window_get_origin(t.gdk, &x, &y);
  return InvokeReply::ok(position_json(x * t.scale, y * t.scale).dump());
}

// Every monitor of the display in GDK's order; an entry is null where GDK returns no monitor.
InvokeReply available_monitors(const Target& t) {
  GdkDisplay* display = gtk_widget_get_display(t.widget);
  nlohmann::json all = nlohmann::json::array();
  for (int i = 0, n = gdk_display_get_n_monitors(display); i < n; ++i)
    all.push_back(monitor_json(gdk_display_get_monitor(display, i)));
  return InvokeReply::ok(all.dump());
}

using NativeCommand = InvokeReply (*)(const Target&);

// The commands of the window service's table that this backend carries out.
const std::map<std::string_view, NativeCommand> kNativeCommands = {
    {"available_monitors", available_monitors},
    {"current_monitor",
     [](const Target& t) {
       GdkDisplay* display = gtk_widget_get_display(t.widget);
       // The monitor GDK finds the window on; JSON null before the window is realised.
       return InvokeReply::ok(monitor_json(t.gdk ? gdk_display_get_monitor_at_window(display, t.gdk) : nullptr).dump());
     }},
    {"inner_position", inner_position},
    {"inner_size", inner_size},
    {"internal_toggle_maximize", toggle_maximize},
    {"is_closable", [](const Target& t) { return flag(gtk_window_get_deletable(t.win)); }},
    {"is_decorated", [](const Target& t) { return flag(gtk_window_get_decorated(t.win)); }},
    {"is_focused", [](const Target& t) { return flag(gtk_window_is_active(t.win)); }},
    {"is_fullscreen", [](const Target& t) { return flag(t.state & GDK_WINDOW_STATE_FULLSCREEN); }},
    {"is_maximizable", [](const Target& t) { return flag(gtk_window_get_resizable(t.win)); }},
    {"is_maximized", [](const Target& t) { return flag(gtk_window_is_maximized(t.win)); }},
    {"is_minimizable", [](const Target&) { return flag(true); }},
    {"is_minimized", [](const Target& t) { return flag(t.state & GDK_WINDOW_STATE_ICONIFIED); }},
    {"is_resizable", [](const Target& t) { return flag(gtk_window_get_resizable(t.win)); }},
    {"is_visible", [](const Target& t) { return flag(gtk_widget_get_visible(t.widget)); }},
    {"outer_position",
     [](const Target& t) {
       // Outer figures come from the frame extents and are scaled like the inner ones.
       GdkRectangle r = frame(t);
       return InvokeReply::ok(position_json(r.x * t.scale, r.y * t.scale).dump());
     }},
    {"outer_size",
     [](const Target& t) {
       GdkRectangle r = frame(t);
       return InvokeReply::ok(size_json(r.width * t.scale, r.height * t.scale).dump());
     }},
    {"primary_monitor",
     [](const Target& t) {
       // The display may have no primary monitor, and the reply is then JSON null.
       return InvokeReply::ok(monitor_json(gdk_display_get_primary_monitor(gtk_widget_get_display(t.widget))).dump());
     }},
    {"scale_factor",
     [](const Target& t) { return InvokeReply::ok(nlohmann::json(static_cast<double>(t.scale)).dump()); }},
    {"start_dragging", start_dragging},
    {"theme", theme},
    {"title",
     [](const Target& t) {
       const char* title = gtk_window_get_title(t.win);
       // A window without a title replies with an empty string.
       return InvokeReply::ok(nlohmann::json(title ? title : "").dump());
     }},
};

}  // namespace

GtkWindowImpl::GtkWindowImpl(std::string label, GtkWidget* window, WebKitWebView* webview)
    : label_(std::move(label)), window_(window), webview_(webview) {
  // The last press on the web view, from which start_dragging begins a move; it lives as long as
  // the GTK window.
  g_object_set_data_full(G_OBJECT(window_), kLastPress, new Press, [](gpointer p) { delete static_cast<Press*>(p); });
  // The handler gets the GTK window, not the web view, as its data, because the Press record hangs
  // on the window.
  g_signal_connect(webview_, "button-press-event", G_CALLBACK(on_button_press), window_);
}

// Looks the command up by its exact name; a name missing from the table yields nothing, which the
// caller refuses as not found.
std::optional<InvokeReply> GtkWindowImpl::window_command(std::string_view command) {
  auto it = kNativeCommands.find(command);
  if (it == kNativeCommands.end()) return std::nullopt;
  return it->second(Target(GTK_WINDOW(window_)));
}

}  // namespace vorlix::gtk
