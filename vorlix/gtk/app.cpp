// The GTK/WebKitGTK backend's application: builds it, runs the event loop, creates the configured
// windows when the loop is ready and then calls the start-up hook.
#include <sys/resource.h>

#include <cstdio>
#include <cstdlib>

#include "gtk_app.hpp"
#include "vorlix/channel/args.hpp"

namespace vorlix {
namespace gtk {

std::string GtkAppImpl::label_of(WebKitWebView* view) {
  for (Window* w : windows())
    if (w->native_webview() == view) return w->label();
  return {};
}

void GtkAppImpl::exit(int code) {
  std::fflush(stdout);
  std::fflush(stderr);
  std::exit(code);
}

void GtkAppImpl::setup() {
  for (const auto& wc : context().config.windows) {
    if (auto r = create_window(wc); !r) fatal("Failed to setup app: " + describe(r.error()));
  }
  if (auto r = run_setup_hook(); !r) fatal("Failed to setup app: " + describe(r.error()));
}

WebKitWebContext* GtkAppImpl::web_context() {
  if (web_context_) return web_context_.get();
  const std::string& id = context().config.identifier;
  GCharPtr data_dir(g_build_filename(g_get_user_data_dir(), id.c_str(), nullptr));
  GCharPtr cache_dir(g_build_filename(g_get_user_cache_dir(), id.c_str(), nullptr));
  GObjectRef<WebKitWebsiteDataManager> data_manager(WEBKIT_WEBSITE_DATA_MANAGER(
      g_object_new(WEBKIT_TYPE_WEBSITE_DATA_MANAGER, "base-data-directory", data_dir.get(),
                   "base-cache-directory", cache_dir.get(), nullptr)));
  web_context_.reset(webkit_web_context_new_with_website_data_manager(data_manager.get()));
  register_schemes(web_context_.get(), *this);
  return web_context_.get();
}

void GtkAppImpl::on_window_destroyed(GtkWidget* w) {
  for (Window* window : windows())
    if (window->native_window() == w) {
      // No window left: the application exits with status 0; nothing holds it back.
      if (remove_window(*window) == 0) exit(0);
      return;
    }
}

}  // namespace gtk

Error Builder::run(Context context) {
  // The files of a drop are all answered at once, and each stays open until the page takes its
  // bytes at its turn: let the process keep as many files open as the system allows it.
  struct rlimit files;
  if (::getrlimit(RLIMIT_NOFILE, &files) == 0 && files.rlim_cur < files.rlim_max) {
    files.rlim_cur = files.rlim_max;
    (void)::setrlimit(RLIMIT_NOFILE, &files);
  }
  if (!gtk_init_check(nullptr, nullptr))
    return make_error("cannot open a display (is DISPLAY set? run it under xvfb-run for a headless machine)");
  // The application lives until the process ends.
  auto* app = new gtk::GtkAppImpl(std::move(*this), std::move(context));
  if (auto r = app->init_services(); !r) return r.error();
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
