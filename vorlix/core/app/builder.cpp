#include <unistd.h>

#include <cstdio>

#include "vorlix/app/app.hpp"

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
  setup_hook_ = std::move(hook);
  return *this;
}

Builder& Builder::service(Service service) {
  services_.push_back(std::move(service));
  return *this;
}

Builder& Builder::invoke_handler(CommandHandler handler) {
  command_handler_ = std::move(handler);
  return *this;
}

Builder& Builder::authority(std::shared_ptr<Authority> authority) {
  authority_ = std::move(authority);
  return *this;
}

}  // namespace vorlix
