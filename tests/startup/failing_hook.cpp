// The program with a start-up hook that fails once the window exists.
#include <cstdio>

#include "context.hpp"
#include "program.hpp"

int main() {
  vorlix::Builder builder;
  rivello::wire(
      builder,
      [](vorlix::App& app) -> vorlix::Result<void> {
        std::printf("hook: window main %s\n", app.get_webview_window("main") ? "exists" : "missing");
        std::fflush(stdout);
        return vorlix::make_error("the test hook failed");
      },
      vorlix::open_with_desktop);
  vorlix::Error error = builder.run(rivello::make_context());
  vorlix::fatal("error while running the application: " + error.message);
}
