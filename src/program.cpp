/*
 * Registers services, the command handler and the authority on a builder. An empty hook is
 * skipped, so a test build may pass none.
 */
#include "program.hpp"

#include "commands.hpp"
#include "permissions.hpp"

namespace rivello {

void wire(vorlix::Builder& builder, vorlix::SetupHook hook, vorlix::UriOpener open_uri) {
  if (hook) builder.setup(std::move(hook));
  builder.service(vorlix::fs_service());
  builder.service(vorlix::shell_service(std::move(open_uri)));
  builder.invoke_handler(handle_command);
  builder.authority(make_authority());
}

}  // namespace rivello
