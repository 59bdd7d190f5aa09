// Addresses handed to the desktop: the shell service's opener on this backend.
#include <gio/gio.h>

#include "gobject_ref.hpp"
#include "vorlix/services/services.hpp"

namespace vorlix {

Result<void> open_with_desktop(const std::string& uri) {
  GError* raw = nullptr;
  const bool launched = g_app_info_launch_default_for_uri(uri.c_str(), nullptr, &raw);
  GErrorPtr error(raw);
  if (launched) return {};
  return make_error("failed to open " + uri + ": " + (error ? error->message : "unknown error"));
}

}  // namespace vorlix
