// A window of the GTK backend: a toplevel with its web view, the injected scripts, the icon and
// the page it opens, and opens again (a bounded number of times) when the web view's web process
// ends under it.
#include <chrono>
#include <cstdio>
#include <deque>
#include <string>

#include "gtk_app.hpp"
#include "vorlix/assets/assets.hpp"
#include "scripts.hpp"

namespace vorlix::gtk {
namespace {

// A page path of the configuration ("index.html") opens the root of the application origin.
std::string page_address(const std::string& url) {
  if (url.find("://") != std::string::npos) return url;
  if (url.empty() || url == "index.html" || url == "/index.html") return std::string(kAppOrigin) + "/";
  return std::string(kAppOrigin) + (url.front() == '/' ? "" : "/") + url;
}

void set_icon(GtkWidget* window, const Icon& icon) {
  if (icon.rgba.size() != static_cast<size_t>(icon.width) * icon.height * 4 || icon.rgba.empty()) return;
  GBytesRef bytes(g_bytes_new(icon.rgba.data(), icon.rgba.size()));
  GObjectRef<GdkPixbuf> pixbuf(gdk_pixbuf_new_from_bytes(bytes.get(), GDK_COLORSPACE_RGB, TRUE, 8,
                                                         static_cast<int>(icon.width),
                                                         static_cast<int>(icon.height),
                                                         static_cast<int>(icon.width * 4)));
  gtk_window_set_icon(GTK_WINDOW(window), pixbuf.get());
}

const char* termination_reason(WebKitWebProcessTerminationReason reason) {
  switch (reason) {
    case WEBKIT_WEB_PROCESS_CRASHED: return "crashed";
    case WEBKIT_WEB_PROCESS_EXCEEDED_MEMORY_LIMIT: return "exceeded memory limit";
    case WEBKIT_WEB_PROCESS_TERMINATED_BY_API: return "terminated by API";
  }
  return "unknown reason";
}

// A page that ends its web process on every load must not be loaded for ever: at most this many
// reloads within the span; the next end leaves the window without its page.
constexpr size_t kMaxReloads = 3;
constexpr std::chrono::seconds kReloadSpan{60};

struct Reload {
  std::string label;
  std::string url;
  std::deque<std::chrono::steady_clock::time_point> reloads;  // those within the last span
};

// The web process behind the page ended (it crashed, was killed, ran out of memory): the window
// would stay blank. Say so once and load the page again, unless it was loaded again kMaxReloads
// times within the last minute; then say that it is not, and the window stays open, blank. What
// the page was doing is not retried.
void follow_web_process(WebKitWebView* view, std::string label, std::string url) {
  g_signal_connect_data(
      view, "web-process-terminated",
      G_CALLBACK(+[](WebKitWebView* v, WebKitWebProcessTerminationReason reason, gpointer data) {
        auto* r = static_cast<Reload*>(data);
        const auto now = std::chrono::steady_clock::now();
        while (!r->reloads.empty() && now - r->reloads.front() >= kReloadSpan) r->reloads.pop_front();
        if (r->reloads.size() >= kMaxReloads) {
          std::fprintf(stderr,
                       "the web process of window %s ended (%s) after %zu reloads within a minute; not loading its "
                       "page again\n",
                       r->label.c_str(), termination_reason(reason), r->reloads.size());
          std::fflush(stderr);
          return;
        }
        r->reloads.push_back(now);
        std::fprintf(stderr, "the web process of window %s ended (%s); loading its page again\n", r->label.c_str(),
                     termination_reason(reason));
        std::fflush(stderr);
        webkit_web_view_load_uri(v, r->url.c_str());
      }),
      new Reload{std::move(label), std::move(url), {}},
      [](gpointer data, GClosure*) { delete static_cast<Reload*>(data); }, GConnectFlags{});
}

}  // namespace

void GtkWindowImpl::eval(const std::string& script) {
  webkit_web_view_evaluate_javascript(webview_, script.c_str(), static_cast<gssize>(script.size()), nullptr,
                                      nullptr, nullptr, nullptr, nullptr);
}

Result<void> GtkAppImpl::create_window(const WindowConfig& wc) {
  GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  if (!window) return make_error("cannot create the window " + wc.label);
  gtk_window_set_title(GTK_WINDOW(window), wc.title.c_str());
  gtk_window_set_decorated(GTK_WINDOW(window), wc.decorations);
  gtk_window_set_skip_taskbar_hint(GTK_WINDOW(window), wc.skip_taskbar);
  gtk_window_set_keep_above(GTK_WINDOW(window), wc.always_on_top);
  gtk_window_set_keep_below(GTK_WINDOW(window), wc.always_on_bottom);
  gtk_window_set_deletable(GTK_WINDOW(window), wc.closable);
  gtk_window_set_accept_focus(GTK_WINDOW(window), TRUE);
  gtk_window_set_focus_on_map(GTK_WINDOW(window), wc.focus);
  if (wc.center) gtk_window_set_position(GTK_WINDOW(window), GTK_WIN_POS_CENTER);
  if (wc.transparent) {
    GdkScreen* screen = gtk_widget_get_screen(window);
    if (GdkVisual* visual = gdk_screen_get_rgba_visual(screen)) gtk_widget_set_visual(window, visual);
    gtk_widget_set_app_paintable(window, TRUE);
  }
  set_icon(window, context().default_window_icon);

  GObjectRef<WebKitUserContentManager> content(webkit_user_content_manager_new());
  follow_replies_taken(content.get(), *this);
  for (std::string_view script : injected_scripts(*this)) {
    std::string source(script);
    UserScriptRef us(webkit_user_script_new(source.c_str(), WEBKIT_USER_CONTENT_INJECT_ALL_FRAMES,
                                            WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, nullptr, nullptr));
    webkit_user_content_manager_add_script(content.get(), us.get());
  }
  GtkWidget* view_widget = GTK_WIDGET(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", web_context(),
                                                   "user-content-manager", content.get(), nullptr));
  WebKitWebView* view = WEBKIT_WEB_VIEW(view_widget);
  WebKitSettings* settings = webkit_web_view_get_settings(view);
  webkit_settings_set_enable_write_console_messages_to_stdout(settings, TRUE);
  webkit_settings_set_javascript_can_access_clipboard(settings, FALSE);
  if (wc.transparent) {
    GdkRGBA clear = {0, 0, 0, 0};
    webkit_web_view_set_background_color(view, &clear);
  }
  // The client area is the web view; a window that is not resizable keeps exactly this size.
  gtk_widget_set_size_request(view_widget, static_cast<int>(wc.width), static_cast<int>(wc.height));
  gtk_window_set_default_size(GTK_WINDOW(window), static_cast<int>(wc.width), static_cast<int>(wc.height));
  gtk_window_set_resizable(GTK_WINDOW(window), wc.resizable);
  gtk_container_add(GTK_CONTAINER(window), view_widget);
  if (wc.file_drop_enabled) attach_file_drop(*this, wc.label, view);

  add_window(std::make_unique<GtkWindowImpl>(wc.label, window, view));
  g_signal_connect(window, "destroy", G_CALLBACK(+[](GtkWidget* w, gpointer self) {
                     static_cast<GtkAppImpl*>(self)->on_window_destroyed(w);
                   }),
                   this);

  std::string url = page_address(wc.url);
  follow_web_process(view, wc.label, url);
  webkit_web_view_load_uri(view, url.c_str());
  if (wc.maximized) gtk_window_maximize(GTK_WINDOW(window));
  if (wc.fullscreen) gtk_window_fullscreen(GTK_WINDOW(window));
  if (wc.visible) {
    gtk_widget_show_all(window);
    if (wc.focus) gtk_window_present(GTK_WINDOW(window));
  }
  gtk_widget_grab_focus(view_widget);
  return {};
}

}  // namespace vorlix::gtk
