// The window service: its command table, carried out by the native part of the sending window
// (Window::window_command; the GTK backend's is gtk/window_commands.cpp). start_dragging and
// internal_toggle_maximize are what the injected drag script sends; the rest are cheap queries
// of the window's state, size, position, theme and monitors. The queries and
// internal_toggle_maximize form the group "default": the service's default permission set.
#include "vorlix/services/services.hpp"

namespace vorlix {

Service window_service() {
  static const char* const kDefault[] = {
      "available_monitors", "current_monitor", "inner_position", "inner_size",
      "internal_toggle_maximize", "is_closable", "is_decorated", "is_focused",
      "is_fullscreen", "is_maximizable", "is_maximized", "is_minimizable",
      "is_minimized", "is_resizable", "is_visible", "outer_position",
      "outer_size", "primary_monitor", "scale_factor", "theme", "title"};
  CommandFn native = [](App& app, std::string_view cmd, const InvokeRequest& req) -> std::optional<InvokeReply> {
    Window* w = app.get_webview_window(req.window_label);
    if (!w) return InvokeReply::refuse(make_error(ErrorKind::window_not_found, req.window_label));
    return w->window_command(cmd);
  };
  Service s;
  s.name = "window";
  for (const char* name : kDefault) s.commands.push_back({name, native, "default"});
  s.commands.push_back({"start_dragging", native});
  return s;
}

}  // namespace vorlix
