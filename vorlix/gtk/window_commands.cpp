// The window service's native part (its command table is core/services/window.cpp): moving and
// maximising the GTK window, and the queries of its state, size, position, theme and monitors.
#include <gtk/gtk.h>

#include <nlohmann/json.hpp>

#include "gtk_app.hpp"

namespace vorlix::gtk {

namespace {

constexpr const char* kLastPress = "vorlix-last-press";

struct Press {
  guint button = 1;
  gint x_root = 0;
  gint y_root = 0;
  guint32 time = GDK_CURRENT_TIME;
  bool seen = false;
};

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

std::optional<InvokeReply> run_window_command(GtkWindow* win, std::string_view cmd) {
  GtkWidget* widget = GTK_WIDGET(win);
  GdkWindow* gdk = gtk_widget_get_window(widget);
  GdkWindowState state = gdk ? gdk_window_get_state(gdk) : static_cast<GdkWindowState>(0);
  const int scale = gtk_widget_get_scale_factor(widget);
  auto flag = [](bool b) { return InvokeReply::ok(b ? "true" : "false"); };

  if (cmd == "start_dragging") {
    Press fallback;
    auto* press = static_cast<Press*>(g_object_get_data(G_OBJECT(win), kLastPress));
    if (!press || !press->seen) {
      // No press seen: start from where the pointer is now.
      press = &fallback;
      GdkDisplay* display = gtk_widget_get_display(widget);
      if (GdkSeat* seat = gdk_display_get_default_seat(display))
        if (GdkDevice* pointer = gdk_seat_get_pointer(seat))
          gdk_device_get_position(pointer, nullptr, &fallback.x_root, &fallback.y_root);
    }
    gtk_window_begin_move_drag(win, static_cast<gint>(press->button), press->x_root, press->y_root,
                               press->time);
    return InvokeReply::ok("null");
  }
  if (cmd == "internal_toggle_maximize") {
    // Only a window that may be resized is maximised or restored.
    if (gtk_window_get_resizable(win)) {
      if (gtk_window_is_maximized(win))
        gtk_window_unmaximize(win);
      else
        gtk_window_maximize(win);
    }
    return InvokeReply::ok("null");
  }
  if (cmd == "title")
    return InvokeReply::ok(nlohmann::json(gtk_window_get_title(win) ? gtk_window_get_title(win) : "").dump());
  if (cmd == "is_resizable") return flag(gtk_window_get_resizable(win));
  if (cmd == "is_maximizable") return flag(gtk_window_get_resizable(win));
  if (cmd == "is_minimizable") return flag(true);
  if (cmd == "is_closable") return flag(gtk_window_get_deletable(win));
  if (cmd == "is_decorated") return flag(gtk_window_get_decorated(win));
  if (cmd == "is_maximized") return flag(gtk_window_is_maximized(win));
  if (cmd == "is_minimized") return flag(state & GDK_WINDOW_STATE_ICONIFIED);
  if (cmd == "is_fullscreen") return flag(state & GDK_WINDOW_STATE_FULLSCREEN);
  if (cmd == "is_focused") return flag(gtk_window_is_active(win));
  if (cmd == "is_visible") return flag(gtk_widget_get_visible(widget));
  if (cmd == "scale_factor") return InvokeReply::ok(nlohmann::json(static_cast<double>(scale)).dump());
  if (cmd == "theme") {
    gboolean dark = FALSE;
    if (GtkSettings* s = gtk_widget_get_settings(widget))
      g_object_get(s, "gtk-application-prefer-dark-theme", &dark, nullptr);
    return InvokeReply::ok(dark ? "\"dark\"" : "\"light\"");
  }
  if (cmd == "inner_size") {
    GtkWidget* child = gtk_bin_get_child(GTK_BIN(win));
    GtkAllocation a{0, 0, 0, 0};
    gtk_widget_get_allocation(child ? child : widget, &a);
    return InvokeReply::ok(size_json(a.width * scale, a.height * scale).dump());
  }
  if (cmd == "outer_size") {
    GdkRectangle r{0, 0, 0, 0};
    if (gdk) gdk_window_get_frame_extents(gdk, &r);
    return InvokeReply::ok(size_json(r.width * scale, r.height * scale).dump());
  }
  if (cmd == "inner_position") {
    int x = 0, y = 0;
    if (gdk) gdk_window_get_origin(gdk, &x, &y);
    return InvokeReply::ok(position_json(x * scale, y * scale).dump());
  }
  if (cmd == "outer_position") {
    GdkRectangle r{0, 0, 0, 0};
    if (gdk) gdk_window_get_frame_extents(gdk, &r);
    return InvokeReply::ok(position_json(r.x * scale, r.y * scale).dump());
  }
  GdkDisplay* display = gtk_widget_get_display(widget);
  if (cmd == "current_monitor")
    return InvokeReply::ok(
        monitor_json(gdk ? gdk_display_get_monitor_at_window(display, gdk) : nullptr).dump());
  if (cmd == "primary_monitor")
    return InvokeReply::ok(monitor_json(gdk_display_get_primary_monitor(display)).dump());
  if (cmd == "available_monitors") {
    nlohmann::json all = nlohmann::json::array();
    for (int i = 0, n = gdk_display_get_n_monitors(display); i < n; ++i)
      all.push_back(monitor_json(gdk_display_get_monitor(display, i)));
    return InvokeReply::ok(all.dump());
  }
  return std::nullopt;
}

}  // namespace

GtkWindowImpl::GtkWindowImpl(std::string label, GtkWidget* window, WebKitWebView* webview)
    : label_(std::move(label)), window_(window), webview_(webview) {
  // The last press on the web view, from which start_dragging begins a move; it lives as long as
  // the GTK window.
  g_object_set_data_full(G_OBJECT(window_), kLastPress, new Press, [](gpointer p) { delete static_cast<Press*>(p); });
  g_signal_connect(webview_, "button-press-event", G_CALLBACK(on_button_press), window_);
}

std::optional<InvokeReply> GtkWindowImpl::window_command(std::string_view command) {
  return run_window_command(GTK_WINDOW(window_), command);
}

}  // namespace vorlix::gtk
