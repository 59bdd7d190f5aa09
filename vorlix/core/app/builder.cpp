#include <unistd.h>

#include <cstdio>

#include "vorlix/app.hpp"

namespace vorlix {

void fatal(const std::string& message) {
  std::fflush(stdout);
  std::fprintf(stderr, "%s\n", message.c_str());
  std::fflush(stderr);
  // The web view's own threads and child processes must not run exit handlers on the way out.
  _exit(101);
}

Builder::Builder() = default;

Builder& Builder::setup(SetupHook hook) {
  setup_hook = std::move(hook);
  return *this;
}

Builder& Builder::plugin(Service service) {
  services.push_back(std::move(service));
  return *this;
}

Builder& Builder::invoke_handler(CommandHandler handler) {
  command_handler = std::move(handler);
  return *this;
}

}  // namespace vorlix
