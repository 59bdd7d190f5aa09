// apply_backdrop on plain GTK windows: the handle query, the tint painted by the window's draw
// handler, and the blur request on the X11 toplevel. The same binary runs on Xvfb, on a headless
// Wayland compositor and on a broadway display; tests for another windowing system skip.
// gtest before Xlib: Xlib's macros (None, Bool) would break gtest's own names.
#include <gtest/gtest.h>
// clang-format off
#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <gdk/gdkx.h>
#include <gtk/gtk.h>
#ifdef GDK_WINDOWING_WAYLAND
#include <gdk/gdkwayland.h>
#endif
// clang-format on

#include <array>
#include <cstdio>
#include <cstring>

#include "vorlix/app/app.hpp"
#include "vorlix/backdrop/backdrop.hpp"

namespace vorlix {
namespace {

// The framework's window, reduced to what the backdrop asks of it.
class PlainWindow final : public Window {
 public:
  explicit PlainWindow(bool rgba) : widget_(gtk_window_new(GTK_WINDOW_TOPLEVEL)) {
    gtk_window_set_default_size(GTK_WINDOW(widget_), 64, 64);
    // No client-side title bar (Wayland) drawn over the centre.
    gtk_window_set_decorated(GTK_WINDOW(widget_), FALSE);
    if (rgba) {
      GdkVisual* visual = gdk_screen_get_rgba_visual(gtk_widget_get_screen(widget_));
      if (visual != nullptr) gtk_widget_set_visual(widget_, visual);
    }
  }
  ~PlainWindow() override { gtk_widget_destroy(widget_); }

  void show() {
    gtk_widget_show_all(widget_);
    while (gtk_events_pending()) gtk_main_iteration();
  }

  const std::string& label() const override { return label_; }
  void* native_window() const override { return widget_; }
  void* native_webview() const override { return nullptr; }
  void eval(const std::string&) override {}

  GtkWidget* widget() const { return widget_; }

 private:
  std::string label_ = "main";
  GtkWidget* widget_;
};

// Renders the window's own drawing over a surface pre-filled with opaque red and returns the
// premultiplied ARGB of its centre pixel as {a, r, g, b}.
std::array<int, 4> render_centre(GtkWidget* widget) {
  cairo_surface_t* surface = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, 64, 64);
  cairo_t* cr = cairo_create(surface);
  cairo_set_source_rgba(cr, 1, 0, 0, 1);
  cairo_paint(cr);
  gtk_widget_draw(widget, cr);
  cairo_destroy(cr);
  cairo_surface_flush(surface);
  const unsigned char* data = cairo_image_surface_get_data(surface);
  const int stride = cairo_image_surface_get_stride(surface);
  uint32_t px;
  std::memcpy(&px, data + 32 * stride + 32 * 4, 4);
  cairo_surface_destroy(surface);
  return {int(px >> 24), int(px >> 16 & 0xff), int(px >> 8 & 0xff), int(px & 0xff)};
}

bool on_x11() { return GDK_IS_X11_DISPLAY(gdk_display_get_default()); }

bool on_wayland() {
#ifdef GDK_WINDOWING_WAYLAND
  return GDK_IS_WAYLAND_DISPLAY(gdk_display_get_default());
#else
  return false;
#endif
}

TEST(GtkBackdrop, UnrealizedWindowHasNoHandle) {
  PlainWindow window(true);
  Result<void> r = apply_backdrop(window, Tint{18, 18, 18, 125});
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error().kind, ErrorKind::no_window_handle);
  EXPECT_EQ(r.error().message, "unavailable");
  // Nothing was installed on the way.
  EXPECT_EQ(g_signal_handler_find(window.widget(), G_SIGNAL_MATCH_ID,
                                  g_signal_lookup("draw", GTK_TYPE_WIDGET), 0, nullptr, nullptr, nullptr),
            0u);
}

TEST(GtkBackdrop, TintReplacesWhatLayBelow) {
  if (!on_x11() && !on_wayland()) GTEST_SKIP() << "X11 and Wayland only";
  PlainWindow window(true);
  window.show();
  ASSERT_TRUE(apply_backdrop(window, Tint{18, 18, 18, 125}).ok());
  // Premultiplied 18 * 125 / 255 = 8.8; the red below must not show through.
  const auto tinted = render_centre(window.widget());
  EXPECT_EQ(tinted[0], 125);
  for (int c = 1; c < 4; ++c) EXPECT_NEAR(tinted[c], 9, 1) << "channel " << c;

  // Applied again without a tint: the window is cleared, not tinted twice.
  ASSERT_TRUE(apply_backdrop(window, std::nullopt).ok());
  EXPECT_EQ(render_centre(window.widget()), (std::array<int, 4>{0, 0, 0, 0}));
}

TEST(GtkBackdrop, AsksTheX11CompositorForBlurBehindTheWholeWindow) {
  if (!on_x11()) GTEST_SKIP() << "X11 only";
  PlainWindow window(true);
  window.show();
  ASSERT_TRUE(apply_backdrop(window, Tint{18, 18, 18, 125}).ok());

  GdkWindow* toplevel = gtk_widget_get_window(window.widget());
  ASSERT_TRUE(GDK_IS_X11_WINDOW(toplevel));
  Display* dpy = GDK_DISPLAY_XDISPLAY(gdk_window_get_display(toplevel));
  Atom atom = XInternAtom(dpy, "_KDE_NET_WM_BLUR_BEHIND_REGION", True);
  ASSERT_NE(atom, 0u) << "the property was never created";
  Atom type = 0;
  int format = 0;
  unsigned long items = 0, after = 0;
  unsigned char* value = nullptr;
  ASSERT_EQ(XGetWindowProperty(dpy, GDK_WINDOW_XID(toplevel), atom, 0, 64, False, AnyPropertyType, &type,
                               &format, &items, &after, &value),
            Success);
  if (value != nullptr) XFree(value);
  EXPECT_EQ(type, XA_CARDINAL);
  EXPECT_EQ(format, 32);
  EXPECT_EQ(items, 0u) << "no rectangles: the whole window";
}

// Run on a broadway display: neither X11 nor Wayland.
TEST(GtkBackdrop, OtherWindowingSystemIsUnsupported) {
  if (on_x11() || on_wayland()) GTEST_SKIP() << "needs a display that is neither X11 nor Wayland";
  PlainWindow window(false);
  window.show();
  ASSERT_TRUE(gtk_widget_get_realized(window.widget()));
  Result<void> r = apply_backdrop(window, Tint{18, 18, 18, 125});
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error().kind, ErrorKind::unsupported_platform);
}

}  // namespace
}  // namespace vorlix

int main(int argc, char** argv) {
  ::testing::InitGoogleTest(&argc, argv);
  if (!gtk_init_check(&argc, &argv)) {
    std::fprintf(stderr, "no display\n");
    return 1;
  }
  return RUN_ALL_TESTS();
}
