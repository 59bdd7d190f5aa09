// The GTK/WebKitGTK backend's application: builds it, runs the event loop, creates the configured
// windows when the loop is ready and then calls the start-up hook.
#include <cstdio>
#include <cstdlib>

#include "gtk_app.hpp"
#include "vorlix/args.hpp"

namespace vorlix {
namespace gtk {

GtkAppImpl::GtkAppImpl(Builder& builder, Context context)
    : hook_(std::move(builder.setup_hook)),
      services_(std::move(builder.services)),
      handler_(std::move(builder.command_handler)),
      context_(std::move(context)) {}

Window* GtkAppImpl::get_webview_window(std::string_view label) {
  for (auto& w : windows_)
    if (w->label() == label) return w.get();
  return nullptr;
}

std::vector<Window*> GtkAppImpl::windows() {
  std::vector<Window*> out;
  for (auto& w : windows_) out.push_back(w.get());
  return out;
}

std::string GtkAppImpl::label_of(WebKitWebView* view) const {
  for (const auto& w : windows_)
    if (w->native_webview() == view) return w->label();
  return {};
}

void GtkAppImpl::exit(int code) {
  std::fflush(stdout);
  std::fflush(stderr);
  std::exit(code);
}

Result<void> GtkAppImpl::build() {
  for (const auto& s : services_) {
    if (!s.read_settings) continue;
    const nlohmann::json* settings = nullptr;
    if (context_.config.services.contains(s.name)) settings = &context_.config.services[s.name];
    if (auto r = s.read_settings(settings); !r)
      return make_error("service " + s.name + " failed to initialise: " + r.error().message);
  }
  return {};
}

void GtkAppImpl::setup() {
  for (const auto& wc : context_.config.windows) {
    if (auto r = create_window(wc); !r) fatal("Failed to setup app: " + r.error().message);
  }
  if (hook_) {
    SetupHook hook = std::move(*hook_);
    hook_.reset();
    if (auto r = hook(*this); !r) fatal("Failed to setup app: " + r.error().message);
  }
}

WebKitWebContext* GtkAppImpl::web_context() {
  if (web_context_) return web_context_.get();
  const std::string& id = context_.config.identifier;
  gchar* data_dir = g_build_filename(g_get_user_data_dir(), id.c_str(), nullptr);
  gchar* cache_dir = g_build_filename(g_get_user_cache_dir(), id.c_str(), nullptr);
  GObjectRef<WebKitWebsiteDataManager> data_manager(
      WEBKIT_WEBSITE_DATA_MANAGER(g_object_new(WEBKIT_TYPE_WEBSITE_DATA_MANAGER, "base-data-directory", data_dir,
                                               "base-cache-directory", cache_dir, nullptr)));
  g_free(data_dir);
  g_free(cache_dir);
  web_context_.reset(webkit_web_context_new_with_website_data_manager(data_manager.get()));
  register_schemes(web_context_.get(), *this);
  return web_context_.get();
}

void GtkAppImpl::on_window_destroyed(GtkWidget* w) {
  for (auto it = windows_.begin(); it != windows_.end(); ++it)
    if ((*it)->native_window() == w) {
      windows_.erase(it);
      break;
    }
  // No window left: the application exits with status 0; nothing holds it back.
  if (windows_.empty()) exit(0);
}

}  // namespace gtk

Error Builder::run(Context context) {
  if (!gtk_init_check(nullptr, nullptr))
    return make_error("cannot open a display (is DISPLAY set? run it under xvfb-run for a headless machine)");
  keep_file_buffers_in_heap();
  // The application lives until the process ends.
  auto* app = new gtk::GtkAppImpl(*this, std::move(context));
  if (auto r = app->build(); !r) return r.error();
  g_idle_add_full(
      G_PRIORITY_HIGH,
      [](gpointer self) -> gboolean {
        static_cast<gtk::GtkAppImpl*>(self)->setup();
        return G_SOURCE_REMOVE;
      },
      app, nullptr);
  gtk_main();
  app->exit(0);
  return {};
}

}  // namespace vorlix
