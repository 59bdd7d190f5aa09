// Rivello: converts and shrinks image files dropped on its window.
#include "context.hpp"
#include "program.hpp"
#include "backdrop_setup.hpp"

int main() {
  vorlix::Builder builder;
  rivello::wire(builder, setup_hook, vorlix::open_with_desktop);
  vorlix::Error error = builder.run(rivello::make_context());
  vorlix::fatal("error while running the application: " + error.message);
}
