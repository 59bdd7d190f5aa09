// Rivello: converts and shrinks image files dropped on its window.
#include "commands.hpp"
#include "context.hpp"
#include "services.hpp"
#include "setup_hook.hpp"
#include "vorlix/app.hpp"

int main() {
  vorlix::Builder builder;
  builder.setup(setup_hook);
  builder.plugin(rivello::fs_service());
  builder.plugin(rivello::shell_service());
  builder.invoke_handler(handle_command);
  vorlix::Context context = rivello::make_context();
  vorlix::Error error = builder.run(std::move(context));
  vorlix::fatal("error while running the application: " + error.message);
}
