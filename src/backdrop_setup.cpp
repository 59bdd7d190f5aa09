#include "backdrop_setup.hpp"

#include <string>

namespace rivello {

const char* const kBackdropFailureMessage =
    "Unsupported platform, the window backdrop is supported only on Windows and on X11 or "
    "Wayland desktops";

vorlix::Result<void> run_setup_hook(vorlix::App& app, BackdropRoutine apply) {
  vorlix::Window* window = app.get_webview_window("main");
  if (window == nullptr) {
    // The configuration always has the window; its absence is a broken build, not a user error.
    vorlix::fatal("unexpected absent value: there is no web-view window labelled \"main\"");
  }
  vorlix::Result<void> result = apply(*window, kBackdropTint);
  if (!result.ok()) {
    vorlix::fatal(std::string(kBackdropFailureMessage) + ": " + vorlix::describe(result.error()));
  }
  return {};
}

vorlix::Result<void> setup_hook(vorlix::App& app) { return run_setup_hook(app, &vorlix::apply_backdrop); }

}  // namespace rivello
