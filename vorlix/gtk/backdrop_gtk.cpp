// The backdrop on GTK. The window has an RGBA visual and a transparent web view (both set up when
// the window is created); here its "draw" handler paints the tint behind the web view, and on X11
// the window asks the compositor for blur behind it through _KDE_NET_WM_BLUR_BEHIND_REGION (no
// region given: the whole window). Compositors that know no blur protocol still blend the tint
// over the desktop. Wayland gets the tint only.
#include <gdk/gdk.h>
#include <gtk/gtk.h>
#ifdef GDK_WINDOWING_X11
#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <gdk/gdkx.h>
#endif
#ifdef GDK_WINDOWING_WAYLAND
#include <gdk/gdkwayland.h>
#endif

#include <variant>

#include "vorlix/app/app.hpp"
#include "vorlix/backdrop/backdrop.hpp"

namespace vorlix {
namespace {

constexpr const char* kTintKey = "vorlix-backdrop-tint";
constexpr const char* kDrawHandlerKey = "vorlix-backdrop-draw";

enum class WindowingSystem { x11, wayland, other };

struct NativeHandle {
  WindowingSystem system;
  GdkWindow* toplevel;  // borrowed from the widget
};

std::variant<NativeHandle, HandleError> query_handle(Window& window) {
  void* native = window.native_window();
  if (native == nullptr) return HandleError::unavailable;
  if (!GTK_IS_WINDOW(native)) return HandleError::not_supported;
  GtkWidget* widget = GTK_WIDGET(native);
  GdkWindow* gdk_window = gtk_widget_get_realized(widget) ? gtk_widget_get_window(widget) : nullptr;
  if (gdk_window == nullptr) return HandleError::unavailable;
  GdkWindow* toplevel = gdk_window_get_toplevel(gdk_window);
  GdkDisplay* display = gdk_window_get_display(toplevel);
#ifdef GDK_WINDOWING_X11
  if (GDK_IS_X11_DISPLAY(display)) return NativeHandle{WindowingSystem::x11, toplevel};
#endif
#ifdef GDK_WINDOWING_WAYLAND
  if (GDK_IS_WAYLAND_DISPLAY(display)) return NativeHandle{WindowingSystem::wayland, toplevel};
#endif
  (void)display;
  return NativeHandle{WindowingSystem::other, toplevel};
}

gboolean paint_tint(GtkWidget* widget, cairo_t* cr, gpointer) {
  const auto* tint = static_cast<const Tint*>(g_object_get_data(G_OBJECT(widget), kTintKey));
  if (tint == nullptr) return FALSE;
  cairo_save(cr);
  // Replace whatever the window held: the tint is the bottom layer, the web view draws over it.
  cairo_set_operator(cr, CAIRO_OPERATOR_SOURCE);
  cairo_set_source_rgba(cr, tint->red / 255.0, tint->green / 255.0, tint->blue / 255.0, tint->alpha / 255.0);
  cairo_paint(cr);
  cairo_restore(cr);
  return FALSE;  // the children draw next
}

void install_tint(GtkWidget* widget, std::optional<Tint> tint) {
  // Without a tint the window is cleared, so only what the compositor does behind it shows.
  g_object_set_data_full(G_OBJECT(widget), kTintKey, new Tint(tint.value_or(Tint{})),
                         [](gpointer p) { delete static_cast<Tint*>(p); });
  if (g_object_get_data(G_OBJECT(widget), kDrawHandlerKey) == nullptr) {
    g_signal_connect(widget, "draw", G_CALLBACK(paint_tint), nullptr);
    g_object_set_data(G_OBJECT(widget), kDrawHandlerKey, GINT_TO_POINTER(1));
  }
  gtk_widget_set_app_paintable(widget, TRUE);
  gtk_widget_queue_draw(widget);
}

#ifdef GDK_WINDOWING_X11
void request_x11_blur(GdkWindow* toplevel) {
  GdkDisplay* display = gdk_window_get_display(toplevel);
  Display* xdisplay = GDK_DISPLAY_XDISPLAY(display);
  Atom region = XInternAtom(xdisplay, "_KDE_NET_WM_BLUR_BEHIND_REGION", False);
  // An empty list of rectangles means the whole window.
  XChangeProperty(xdisplay, GDK_WINDOW_XID(toplevel), region, XA_CARDINAL, 32, PropModeReplace, nullptr, 0);
  gdk_display_flush(display);
}
#endif

}  // namespace

Result<void> apply_backdrop(Window& window, std::optional<Tint> tint) {
  auto handle = query_handle(window);
  if (const auto* error = std::get_if<HandleError>(&handle)) {
    return no_window_handle_failure(*error);
  }
  const NativeHandle& native = std::get<NativeHandle>(handle);
  GtkWidget* widget = GTK_WIDGET(window.native_window());
  switch (native.system) {
    case WindowingSystem::x11:
#ifdef GDK_WINDOWING_X11
      request_x11_blur(native.toplevel);
#endif
      install_tint(widget, tint);
      return {};
    case WindowingSystem::wayland:
      install_tint(widget, tint);
      return {};
    case WindowingSystem::other:
      break;
  }
  return unsupported_platform_failure();
}

}  // namespace vorlix
