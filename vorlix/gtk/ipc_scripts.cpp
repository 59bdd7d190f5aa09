// The injected scripts, the framework's own services and the shell service's desktop opener.
#include <gio/gio.h>

#include <memory>

#include "vorlix/app.hpp"
#include "vorlix/scripts.hpp"
#include "vorlix/services.hpp"

namespace vorlix {

namespace scripts {
extern const std::string_view bridge;
extern const std::string_view window_drag;
extern const std::string_view shell_links;
}  // namespace scripts

Service window_service();  // window_commands.cpp

std::vector<std::string_view> injected_scripts(const App& app) {
  std::vector<std::string_view> out{scripts::bridge};
  for (const Service& s : app.services())
    for (const std::string& script : s.page_scripts) out.emplace_back(script);
  out.push_back(scripts::window_drag);
  return out;
}

std::vector<Service> framework_services() {
  std::vector<Service> out = core_services();
  out.push_back(window_service());
  return out;
}

Service shell_service() {
  Service s = make_shell_service([](const std::string& uri) -> Result<void> {
    GError* raw = nullptr;
    if (g_app_info_launch_default_for_uri(uri.c_str(), nullptr, &raw)) return {};
    std::unique_ptr<GError, decltype(&g_error_free)> error(raw, &g_error_free);
    return make_error("failed to open " + uri + ": " + (error ? error->message : "unknown error"));
  });
  s.page_scripts.emplace_back(scripts::shell_links);
  return s;
}

}  // namespace vorlix
