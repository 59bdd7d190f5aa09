// The injected scripts and the shell service's desktop opener.
#include <gio/gio.h>

#include <memory>

#include "gobject_ref.hpp"
#include "vorlix/app.hpp"
#include "vorlix/scripts.hpp"
#include "vorlix/services.hpp"

namespace vorlix {

namespace scripts {
extern const std::string_view bridge;
extern const std::string_view window_drag;
extern const std::string_view shell_links;
}  // namespace scripts

// The bridge script always comes first and window_drag last, with each service's page scripts
// between them in service order.
std::vector<std::string_view> injected_scripts(const App& app) {
  std::vector<std::string_view> out{scripts::bridge};
  for (const Service& s : app.services())
    for (const std::string& script : s.page_scripts) out.emplace_back(script);
  out.push_back(scripts::window_drag);
  return out;
}

Service shell_service() {
  // A failed launch becomes an error naming the URI and GLib's message, or "unknown error" when no
  // GError was set.
  Service s = make_shell_service([](const std::string& uri) -> Result<void> {
    GError* raw = nullptr;
    const bool launched = g_app_info_launch_default_for_uri(uri.c_str(), nullptr, &raw);
    GErrorPtr error(raw);
    if (launched) return {};
    return make_error("failed to open " + uri + ": " + (error ? error->message : "unknown error"));
  });
  // Carried in page_scripts, so injected_scripts includes shell_links whenever this service is
  // among app.services().
  s.page_scripts.emplace_back(scripts::shell_links);
  return s;
}

}  // namespace vorlix
