// The window service: its command table, dispatched to the native part of the sending window
// (Window::window_command; the GTK backend's is gtk/window_commands.cpp). start_dragging and
// internal_toggle_maximize are what the injected drag script sends; the rest are cheap queries
// of the window's state, size, position, theme and monitors.
#include "vorlix/services.hpp"

namespace vorlix {

Service window_service() {
  static const char* const kCommands[] = {
      "available_monitors", "current_monitor", "inner_position", "inner_size",
      "internal_toggle_maximize", "is_closable", "is_decorated", "is_focused",
      "is_fullscreen", "is_maximizable", "is_maximized", "is_minimizable",
      "is_minimized", "is_resizable", "is_visible", "outer_position",
      "outer_size", "primary_monitor", "scale_factor", "start_dragging",
      "theme", "title"};
  CommandFn run = [](App& app, std::string_view cmd, const InvokeRequest& req) -> std::optional<InvokeReply> {
    Window* w = app.get_webview_window(req.window_label);
    if (!w) return InvokeReply::refuse("window " + req.window_label + " not found");
    return w->window_command(cmd);
  };
  Service s;
  s.name = "window";
  for (const char* name : kCommands) s.commands.push_back({name, run});
  return s;
}

}  // namespace vorlix
