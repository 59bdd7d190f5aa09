// The GTK/WebKitGTK backend: builds the application, creates its windows with their web views,
// registers the custom schemes and runs the event loop.
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "gobject_ref.hpp"
#include "vorlix/app.hpp"
#include "vorlix/args.hpp"
#include "vorlix/assets.hpp"
#include "vorlix/http.hpp"
#include "vorlix/router.hpp"
#include "vorlix/scripts.hpp"

namespace vorlix {
namespace {

class GtkAppImpl;

class GtkWindowImpl final : public Window {
 public:
  GtkWindowImpl(std::string label, GtkWidget* window, WebKitWebView* webview)
      : label_(std::move(label)), window_(window), webview_(webview) {}

  const std::string& label() const override { return label_; }
  void* native_window() const override { return window_; }
  void* native_webview() const override { return webview_; }
  void eval(const std::string& script) override {
    webkit_web_view_evaluate_javascript(webview_, script.c_str(), static_cast<gssize>(script.size()),
                                        nullptr, nullptr, nullptr, nullptr, nullptr);
  }

 private:
  std::string label_;
  GtkWidget* window_;       // owned by GTK (a toplevel)
  WebKitWebView* webview_;  // owned by its window
};

// The origin ("scheme://host[:port]") of an address, or "" when it has none.
std::string origin_of(const char* uri) {
  if (!uri) return {};
  std::string u(uri);
  auto scheme_end = u.find("://");
  if (scheme_end == std::string::npos) return {};
  auto host_end = u.find_first_of("/?#", scheme_end + 3);
  return u.substr(0, host_end);
}

std::string read_body(WebKitURISchemeRequest* request) {
  std::string body;
  GInputStream* stream = webkit_uri_scheme_request_get_http_body(request);  // transfer full
  if (!stream) return body;
  GObjectRef<GInputStream> holder(stream);
  char buf[65536];
  for (;;) {
    gssize n = g_input_stream_read(stream, buf, sizeof buf, nullptr, nullptr);
    if (n <= 0) break;
    body.append(buf, static_cast<size_t>(n));
  }
  return body;
}

HttpRequest to_request(WebKitURISchemeRequest* request) {
  HttpRequest req;
  req.uri = webkit_uri_scheme_request_get_uri(request);
  const char* method = webkit_uri_scheme_request_get_http_method(request);
  req.method = method ? method : "GET";
  if (SoupMessageHeaders* headers = webkit_uri_scheme_request_get_http_headers(request)) {
    SoupMessageHeadersIter it;
    soup_message_headers_iter_init(&it, headers);
    const char* name;
    const char* value;
    while (soup_message_headers_iter_next(&it, &name, &value)) req.headers.emplace_back(name, value);
  }
  req.body = read_body(request);
  return req;
}

void finish(WebKitURISchemeRequest* request, HttpResponse response) {
  auto* body = new std::string(std::move(response.body));
  GBytes* bytes = g_bytes_new_with_free_func(
      body->data(), body->size(), [](gpointer p) { delete static_cast<std::string*>(p); }, body);
  GObjectRef<GInputStream> stream(g_memory_input_stream_new_from_bytes(bytes));
  gsize length = g_bytes_get_size(bytes);
  g_bytes_unref(bytes);
  GObjectRef<WebKitURISchemeResponse> resp(
      webkit_uri_scheme_response_new(stream.get(), static_cast<gint64>(length)));
  webkit_uri_scheme_response_set_status(resp.get(), static_cast<guint>(response.status), nullptr);
  SoupMessageHeaders* headers = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
  for (const auto& [name, value] : response.headers) {
    if (g_ascii_strcasecmp(name.c_str(), "Content-Type") == 0)
      webkit_uri_scheme_response_set_content_type(resp.get(), value.c_str());
    soup_message_headers_append(headers, name.c_str(), value.c_str());
  }
  webkit_uri_scheme_response_set_http_headers(resp.get(), headers);  // takes ownership
  webkit_uri_scheme_request_finish_with_response(request, resp.get());
}

class GtkAppImpl final : public App {
 public:
  GtkAppImpl(Builder& builder, Context context)
      : hook_(std::move(builder.setup_hook)),
        services_(std::move(builder.services)),
        handler_(std::move(builder.command_handler)),
        context_(std::move(context)) {}

  const Context& context() const override { return context_; }
  const std::vector<Service>& services() const override { return services_; }
  const CommandHandler& command_handler() const override { return handler_; }

  Window* get_webview_window(std::string_view label) override {
    for (auto& w : windows_)
      if (w->label() == label) return w.get();
    return nullptr;
  }

  std::vector<Window*> windows() override {
    std::vector<Window*> out;
    for (auto& w : windows_) out.push_back(w.get());
    return out;
  }

  void exit(int code) override {
    std::fflush(stdout);
    std::fflush(stderr);
    std::exit(code);
  }

  // Builds what the application needs before the event loop runs.
  Result<void> build() {
    for (const auto& s : services_) {
      if (!s.read_settings) continue;
      const nlohmann::json* settings = nullptr;
      if (context_.config.services.contains(s.name)) settings = &context_.config.services[s.name];
      if (auto r = s.read_settings(settings); !r)
        return make_error("service " + s.name + " failed to initialise: " + r.error().message);
    }
    return {};
  }

  // Runs once the event loop is ready: create the windows, then call the start-up hook.
  void setup() {
    for (const auto& wc : context_.config.windows) {
      if (auto r = create_window(wc); !r) fatal("Failed to setup app: " + r.error().message);
    }
    if (hook_) {
      SetupHook hook = std::move(*hook_);
      hook_.reset();
      if (auto r = hook(*this); !r) fatal("Failed to setup app: " + r.error().message);
    }
  }

 private:
  WebKitWebContext* web_context() {
    if (web_context_) return web_context_.get();
    const std::string& id = context_.config.identifier;
    gchar* data_dir = g_build_filename(g_get_user_data_dir(), id.c_str(), nullptr);
    gchar* cache_dir = g_build_filename(g_get_user_cache_dir(), id.c_str(), nullptr);
    GObjectRef<WebKitWebsiteDataManager> data_manager(WEBKIT_WEBSITE_DATA_MANAGER(
        g_object_new(WEBKIT_TYPE_WEBSITE_DATA_MANAGER, "base-data-directory", data_dir,
                     "base-cache-directory", cache_dir, nullptr)));
    g_free(data_dir);
    g_free(cache_dir);
    web_context_.reset(webkit_web_context_new_with_website_data_manager(data_manager.get()));
    WebKitWebContext* ctx = web_context_.get();

    webkit_web_context_register_uri_scheme(
        ctx, kAppScheme,
        [](WebKitURISchemeRequest* request, gpointer self) {
          auto* app = static_cast<GtkAppImpl*>(self);
          finish(request, serve_asset(*app->context_.assets, webkit_uri_scheme_request_get_uri(request)));
        },
        this, nullptr);
    webkit_web_context_register_uri_scheme(
        ctx, kIpcScheme,
        [](WebKitURISchemeRequest* request, gpointer self) {
          auto* app = static_cast<GtkAppImpl*>(self);
          WebKitWebView* view = webkit_uri_scheme_request_get_web_view(request);
          std::string label;
          for (auto& w : app->windows_)
            if (w->native_webview() == view) label = w->label();
          HttpRequest req = to_request(request);
          req.headers.emplace_back("X-Vorlix-Origin", origin_of(view ? webkit_web_view_get_uri(view) : nullptr));
          finish(request, handle_ipc(*app, req, label));
        },
        this, nullptr);
    WebKitSecurityManager* security = webkit_web_context_get_security_manager(ctx);
    webkit_security_manager_register_uri_scheme_as_secure(security, kAppScheme);
    webkit_security_manager_register_uri_scheme_as_cors_enabled(security, kAppScheme);
    webkit_security_manager_register_uri_scheme_as_cors_enabled(security, kIpcScheme);
    return ctx;
  }

  Result<void> create_window(const WindowConfig& wc) {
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
    set_icon(window);

    WebKitUserContentManager* content = webkit_user_content_manager_new();
    for (std::string_view script : injected_scripts(*this)) {
      std::string source(script);
      WebKitUserScript* us = webkit_user_script_new(source.c_str(), WEBKIT_USER_CONTENT_INJECT_ALL_FRAMES,
                                                    WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, nullptr,
                                                    nullptr);
      webkit_user_content_manager_add_script(content, us);
      webkit_user_script_unref(us);
    }
    GtkWidget* view_widget =
        GTK_WIDGET(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", web_context(), "user-content-manager",
                                content, nullptr));
    g_object_unref(content);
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

    windows_.push_back(std::make_unique<GtkWindowImpl>(wc.label, window, view));
    g_signal_connect(window, "destroy", G_CALLBACK(+[](GtkWidget* w, gpointer self) {
                       static_cast<GtkAppImpl*>(self)->on_window_destroyed(w);
                     }),
                     this);

    std::string url = page_address(wc.url);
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

  // A page path of the configuration ("index.html") opens the root of the application origin.
  static std::string page_address(const std::string& url) {
    if (url.find("://") != std::string::npos) return url;
    if (url.empty() || url == "index.html" || url == "/index.html") return std::string(kAppOrigin) + "/";
    return std::string(kAppOrigin) + (url.front() == '/' ? "" : "/") + url;
  }

  void set_icon(GtkWidget* window) {
    const Icon& icon = context_.default_window_icon;
    if (icon.rgba.size() != static_cast<size_t>(icon.width) * icon.height * 4 || icon.rgba.empty()) return;
    GBytes* bytes = g_bytes_new(icon.rgba.data(), icon.rgba.size());
    GObjectRef<GdkPixbuf> pixbuf(gdk_pixbuf_new_from_bytes(bytes, GDK_COLORSPACE_RGB, TRUE, 8,
                                                           static_cast<int>(icon.width),
                                                           static_cast<int>(icon.height),
                                                           static_cast<int>(icon.width * 4)));
    g_bytes_unref(bytes);
    gtk_window_set_icon(GTK_WINDOW(window), pixbuf.get());
  }

  void on_window_destroyed(GtkWidget* w) {
    for (auto it = windows_.begin(); it != windows_.end(); ++it)
      if ((*it)->native_window() == w) {
        windows_.erase(it);
        break;
      }
    // No window left: the application exits with status 0; nothing holds it back.
    if (windows_.empty()) exit(0);
  }

  std::optional<SetupHook> hook_;
  std::vector<Service> services_;
  CommandHandler handler_;
  Context context_;
  GObjectRef<WebKitWebContext> web_context_;
  std::vector<std::unique_ptr<GtkWindowImpl>> windows_;
};

}  // namespace

Error Builder::run(Context context) {
  if (!gtk_init_check(nullptr, nullptr))
    return make_error("cannot open a display (is DISPLAY set? run it under xvfb-run for a headless machine)");
  keep_file_buffers_in_heap();
  // The application lives until the process ends.
  auto* app = new GtkAppImpl(*this, std::move(context));
  if (auto r = app->build(); !r) return r.error();
  g_idle_add_full(
      G_PRIORITY_HIGH,
      [](gpointer self) -> gboolean {
        static_cast<GtkAppImpl*>(self)->setup();
        return G_SOURCE_REMOVE;
      },
      app, nullptr);
  gtk_main();
  app->exit(0);
  return {};
}

}  // namespace vorlix
