// A test build of the host: the program's own context and the real framework, with the window
// list or the backdrop routine changed as the one argument says:
//   no_main               the only window is labelled "other"
//   no_window_handle      the window is hidden, so it has no native window when the hook runs
//   unsupported_platform  a backdrop routine that reports an unsupported platform
//   unsupported_version   a backdrop routine that reports an unsupported Windows version
//   screenshot            the real hook over a known desktop colour under xcompmgr; a page that
//                         is transparent but for a white square; checks the screen and exits
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <memory>
#include <string>
#include <vector>

#include "context.hpp"
#include "program.hpp"
#include "backdrop_setup.hpp"
#include "vorlix/app/app.hpp"
#include "vorlix/backdrop/backdrop.hpp"
// Xlib last: its macros (None, Bool, Status) would leak into the headers above.
// clang-format off
#include <gtk/gtk.h>
#include <gdk/gdkx.h>
#include <X11/Xatom.h>
#include <X11/Xlib.h>
// clang-format on

extern char** environ;

namespace {

vorlix::Result<void> report_platform(vorlix::Window&, std::optional<vorlix::Tint>) {
  return vorlix::unsupported_platform_failure();
}

vorlix::Result<void> report_version(vorlix::Window&, std::optional<vorlix::Tint>) {
  return vorlix::unsupported_version_failure();
}

vorlix::Result<void> record_call(vorlix::Window& window, std::optional<vorlix::Tint>) {
  std::printf("backdrop routine called for %s\n", window.label().c_str());
  std::fflush(stdout);
  return {};
}

// --- screenshot --------------------------------------------------------------------------------

struct Rgb {
  int r, g, b;
};

constexpr Rgb kDesktop{200, 40, 100};
constexpr int kWhiteSquare = 100;  // CSS pixels from the top left corner of the page

class TestPage final : public vorlix::AssetProvider {
 public:
  std::optional<std::string> get(std::string_view) const override {
    return std::string(
        "<!doctype html><html><head><style>html,body{margin:0;background:transparent}"
        "div{position:absolute;left:0;top:0;width:100px;height:100px;background:#fff}"
        "</style></head><body><div></div></body></html>");
  }
  std::vector<std::string_view> keys() const override { return {"/index.html"}; }
  std::vector<std::string> digests(std::string_view) const override { return {}; }
};

pid_t compositor = 0;
Display* desktop = nullptr;  // holds the root pixmap for the life of the process

void end(vorlix::App& app, int code) {
  if (compositor > 0) {
    kill(compositor, SIGTERM);
    waitpid(compositor, nullptr, 0);
  }
  app.exit(code);
}

// The desktop in one colour, set the way wallpaper setters do, so the compositor paints it too.
void paint_desktop() {
  desktop = XOpenDisplay(nullptr);
  if (desktop == nullptr) vorlix::fatal("screenshot: no display");
  const int screen = DefaultScreen(desktop);
  Window root = RootWindow(desktop, screen);
  XColor colour{};
  colour.red = static_cast<unsigned short>(kDesktop.r * 257);
  colour.green = static_cast<unsigned short>(kDesktop.g * 257);
  colour.blue = static_cast<unsigned short>(kDesktop.b * 257);
  colour.flags = DoRed | DoGreen | DoBlue;
  XAllocColor(desktop, DefaultColormap(desktop, screen), &colour);
  Pixmap tile = XCreatePixmap(desktop, root, 1, 1, DefaultDepth(desktop, screen));
  GC gc = XCreateGC(desktop, tile, 0, nullptr);
  XSetForeground(desktop, gc, colour.pixel);
  XFillRectangle(desktop, tile, gc, 0, 0, 1, 1);
  XFreeGC(desktop, gc);
  Atom rootpmap = XInternAtom(desktop, "_XROOTPMAP_ID", False);
  XChangeProperty(desktop, root, rootpmap, XA_PIXMAP, 32, PropModeReplace,
                  reinterpret_cast<unsigned char*>(&tile), 1);
  XSetWindowBackgroundPixmap(desktop, root, tile);
  XClearWindow(desktop, root);
  XSync(desktop, False);
}

void start_compositor() {
  char name[] = "xcompmgr";
  char* argv[] = {name, nullptr};
  if (posix_spawnp(&compositor, "xcompmgr", nullptr, nullptr, argv, environ) != 0)
    vorlix::fatal("screenshot: cannot start xcompmgr");
  std::string selection = "_NET_WM_CM_S" + std::to_string(DefaultScreen(desktop));
  Atom cm = XInternAtom(desktop, selection.c_str(), False);
  for (int i = 0; i < 200; ++i) {
    if (XGetSelectionOwner(desktop, cm) != None) return;
    usleep(50 * 1000);
  }
  vorlix::fatal("screenshot: xcompmgr did not take over the screen");
}

// The root window as the screen shows it, read from import's binary PPM.
struct Shot {
  int width = 0, height = 0;
  std::string pixels;
  Rgb at(int x, int y) const {
    const size_t i = (static_cast<size_t>(y) * width + x) * 3;
    return {static_cast<unsigned char>(pixels[i]), static_cast<unsigned char>(pixels[i + 1]),
            static_cast<unsigned char>(pixels[i + 2])};
  }
};

// Starts `import` on the root window into `path` without waiting: the main loop keeps running
// (and the web view presenting) while it reads the screen. `done` gets its exit status.
bool start_screenshot(const std::string& path, GChildWatchFunc done, gpointer data) {
  const std::string target = "ppm:" + path;
  char* argv[] = {const_cast<char*>("import"),
                  const_cast<char*>("-window"),
                  const_cast<char*>("root"),
                  const_cast<char*>("-depth"),
                  const_cast<char*>("8"),
                  const_cast<char*>(target.c_str()),
                  nullptr};
  GPid pid;
  if (!g_spawn_async(nullptr, argv, nullptr, static_cast<GSpawnFlags>(G_SPAWN_SEARCH_PATH | G_SPAWN_DO_NOT_REAP_CHILD),
                     nullptr, nullptr, &pid, nullptr))
    return false;
  g_child_watch_add(pid, done, data);
  return true;
}

bool read_screenshot(const std::string& path, Shot& shot) {
  std::ifstream in(path, std::ios::binary);
  std::string magic;
  int maxval = 0;
  in >> magic >> shot.width >> shot.height >> maxval;
  in.get();
  if (magic != "P6" || maxval != 255) return false;
  shot.pixels.assign(std::istreambuf_iterator<char>(in), {});
  return shot.pixels.size() >= static_cast<size_t>(shot.width) * shot.height * 3;
}

// What the compositor shows: the tint laid over the desktop colour with its alpha.
Rgb expected_tint() {
  const vorlix::Tint t = rivello::kBackdropTint;
  auto over = [&](int tint, int below) {
    return static_cast<int>((tint * t.alpha + below * (255 - t.alpha)) / 255.0 + 0.5);
  };
  return {over(t.red, kDesktop.r), over(t.green, kDesktop.g), over(t.blue, kDesktop.b)};
}

bool near(Rgb a, Rgb b, int tolerance) {
  return std::abs(a.r - b.r) <= tolerance && std::abs(a.g - b.g) <= tolerance &&
         std::abs(a.b - b.b) <= tolerance;
}

void print(const char* what, Rgb c) { std::printf("%s: %d,%d,%d\n", what, c.r, c.g, c.b); }

struct ScreenCheck {
  vorlix::App* app;
  std::string path;
  // Until when to keep looking for the drawn page (it is up within seconds on an idle machine).
  gint64 until = g_get_monotonic_time() + 120 * G_TIME_SPAN_SECOND;
};

gboolean shoot(gpointer data);

// One shot read: until the page is drawn, another a second later; then the verdict.
void judge_shot(GPid pid, gint status, gpointer data) {
  g_spawn_close_pid(pid);
  auto* check = static_cast<ScreenCheck*>(data);
  vorlix::App& app = *check->app;
  Shot shot;
  if (!g_spawn_check_wait_status(status, nullptr) || !read_screenshot(check->path, shot)) {
    std::printf("screenshot failed\n");
    end(app, 1);
    return;
  }
  GtkWidget* widget = static_cast<GtkWidget*>(app.get_webview_window("main")->native_window());
  int ox = 0, oy = 0;
  gdk_window_get_origin(gtk_widget_get_window(widget), &ox, &oy);
  const int scale = gtk_widget_get_scale_factor(widget);
  const int width = gtk_widget_get_allocated_width(widget) * scale;

  const Rgb white = shot.at(ox + kWhiteSquare * scale / 2, oy + kWhiteSquare * scale / 2);
  if (!near(white, {255, 255, 255}, 0) && g_get_monotonic_time() < check->until) {
    g_timeout_add(1000, shoot, check);
    return;
  }

  const Rgb tint = shot.at(ox + width / 2, oy + width / 2);
  const Rgb beside = shot.at(ox + width + 20, oy + 20);
  print("page square", white);
  print("transparent page", tint);
  print("expected", expected_tint());
  print("desktop beside the window", beside);
  bool ok = near(white, {255, 255, 255}, 0) && near(beside, kDesktop, 0) && near(tint, expected_tint(), 3);
  std::printf("screenshot %s (%s)\n", ok ? "matches" : "DOES NOT MATCH", check->path.c_str());
  end(app, ok ? 0 : 1);
}

gboolean shoot(gpointer data) {
  auto* check = static_cast<ScreenCheck*>(data);
  if (!start_screenshot(check->path, judge_shot, check)) {
    std::printf("screenshot failed: import did not start\n");
    end(*check->app, 1);
  }
  return G_SOURCE_REMOVE;
}

}  // namespace

int main(int argc, char** argv) {
  const std::string mode = argc > 1 ? argv[1] : "";
  vorlix::Context context = rivello::make_context();
  vorlix::SetupHook hook;

  if (mode == "no_main" || mode == "no_window_handle") {
    if (mode == "no_main") context.config.windows.at(0).label = "other";
    if (mode == "no_window_handle") context.config.windows.at(0).visible = false;
    const bool real = mode == "no_window_handle";
    hook = [real](vorlix::App& app) {
      for (vorlix::Window* w : app.windows()) std::printf("window created: %s\n", w->label().c_str());
      std::fflush(stdout);
      return real ? rivello::setup_hook(app) : rivello::run_setup_hook(app, &record_call);
    };
  } else if (mode == "unsupported_platform" || mode == "unsupported_version") {
    rivello::BackdropRoutine routine = mode == "unsupported_platform" ? &report_platform : &report_version;
    hook = [routine](vorlix::App& app) {
      for (vorlix::Window* w : app.windows()) std::printf("window created: %s\n", w->label().c_str());
      std::fflush(stdout);
      return rivello::run_setup_hook(app, routine);
    };
  } else if (mode == "screenshot") {
    paint_desktop();
    start_compositor();
    context.assets = std::make_unique<TestPage>();
    auto* check = new ScreenCheck;
    check->path = argc > 2 ? argv[2] : "backdrop-screenshot.ppm";
    hook = [check](vorlix::App& app) {
      vorlix::Result<void> r = rivello::setup_hook(app);
      check->app = &app;
      // A second apart, and never with the main loop waiting: the screenshot tool holds the X
      // server while it reads the screen, and shots in quick succession keep the web view from
      // ever presenting its first frame.
      g_timeout_add(1000, shoot, check);
      return r;
    };
  } else {
    std::fprintf(stderr, "usage: %s MODE\n", argv[0]);
    return 2;
  }

  vorlix::Builder builder;
  rivello::wire(builder, std::move(hook), vorlix::open_with_desktop);
  vorlix::Error error = builder.run(std::move(context));
  vorlix::fatal("error while running the application: " + error.message);
}
