#include "config.hpp"

#include "rivello/version.hpp"

namespace rivello {

// The built-in configuration, whole. A few values are read by nothing on this platform and are
// kept so the record stays the one the program is specified with: product_name (the window's
// title is its own), maximizable, minimizable,
// visible_on_all_workspaces, content_protected, shadow and incognito of the window (GTK has no
// such window setting or the web view has no such mode here), freeze_prototype and
// with_global_api (the bridge neither freezes prototypes nor sets a global), and dev_url and
// frontend_dist (the page is always the embedded one; dev_url is only checked to be an address).
vorlix::Config make_config() {
  vorlix::Config c;
  c.product_name = "Rivello";
  c.version = kVersion;
  c.identifier = "org.rivello.app";

  vorlix::WindowConfig w;
  w.label = "main";
  w.url = "index.html";
  w.file_drop_enabled = true;
  w.center = false;
  w.width = 600;
  w.height = 600;
  w.resizable = false;
  w.maximizable = true;
  w.minimizable = true;
  w.closable = true;
  w.title = "Rivello";
  w.fullscreen = false;
  w.focus = true;
  w.transparent = true;
  w.maximized = false;
  w.visible = true;
  w.decorations = true;
  w.always_on_bottom = false;
  w.always_on_top = false;
  w.visible_on_all_workspaces = false;
  w.content_protected = false;
  w.skip_taskbar = false;
  w.shadow = true;
  w.incognito = false;
  c.windows.push_back(w);

  c.asset_scope = {"*"};
  c.freeze_prototype = false;
  c.with_global_api = false;
  c.dev_url = "http://localhost:1420/";
  c.frontend_dist = "../dist";

  // The file-system service recognises only `require_literal_leading_dot`; the rest is skipped.
  c.services["fs"] = {
      {"scope", {{"allow", {"*"}}, {"requireLiteralLeadingDot", nullptr}}},
      {"allow", {"$APPDATA/*", "$DOWNLOAD/*"}},
      {"allowPaths", {"$PICTURE/*", "$DESKTOP/*"}},
  };
  return c;
}

}  // namespace rivello
