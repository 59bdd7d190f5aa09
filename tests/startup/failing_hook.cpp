// The program with a start-up hook that fails once the window exists.
#include <cstdio>

#include "commands.hpp"
#include "context.hpp"
#include "services.hpp"
#include "vorlix/app.hpp"

int main() {
  vorlix::Builder builder;
  builder.setup([](vorlix::App& app) -> vorlix::Result<void> {
    std::printf("hook: window main %s\n", app.get_webview_window("main") ? "exists" : "missing");
    std::fflush(stdout);
    return vorlix::make_error("the test hook failed");
  });
  builder.plugin(rivello::fs_service());
  builder.plugin(rivello::shell_service());
  builder.invoke_handler(handle_command);
  vorlix::Error error = builder.run(rivello::make_context());
  vorlix::fatal("error while running the application: " + error.message);
}
