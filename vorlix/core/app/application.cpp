/*
 * Application takes its setup hook, services, command handler and authority from the Builder and
 * owns its windows as unique pointers, found by label. init_services hands each service its
 * settings from the config, and run_setup_hook runs the hook at most once.
 */
#include "vorlix/app/application.hpp"

#include <algorithm>

#include "vorlix/services/services.hpp"

namespace vorlix {

const ServiceCommand* Service::find(std::string_view command) const {
  for (const ServiceCommand& c : commands)
    if (c.name == command) return &c;
  return nullptr;
}

std::vector<Service> framework_services() {
  return {path_service(), event_service(), app_service(), resources_service(), window_service()};
}

Application::Application(Builder builder, Context context)
    : hook_(std::move(builder.setup_hook_)),
      services_(std::move(builder.services_)),
      handler_(std::move(builder.command_handler_)),
      authority_(std::move(builder.authority_)),
      context_(std::move(context)) {
  // Framework services are appended, so they always follow the builder's services in services_.
  for (Service& s : framework_services()) services_.push_back(std::move(s));
}

Window* Application::get_webview_window(std::string_view label) {
  for (auto& w : windows_)
    if (w->label() == label) return w.get();
  return nullptr;
}

std::vector<Window*> Application::windows() {
  std::vector<Window*> out;
  for (auto& w : windows_) out.push_back(w.get());
  return out;
}

// Services without read_settings are skipped, and a service with no config entry receives null.
// The first failure stops the loop, wrapped with the service name.
Result<void> Application::init_services() {
  for (const auto& s : services_) {
    if (!s.read_settings) continue;
    const nlohmann::json* settings = nullptr;
    if (auto it = context_.config.services.find(s.name); it != context_.config.services.end()) settings = &*it;
    if (auto r = s.read_settings(settings); !r)
      return make_error("service " + s.name + " failed to initialise: " + describe(r.error()));
  }
  return {};
}

Result<void> Application::run_setup_hook() {
  if (!hook_) return {};
  // The hook is moved out and cleared before it runs, so a second call, even from inside the hook,
  // finds nothing and succeeds.
  SetupHook hook = std::move(*hook_);
  hook_.reset();
  return hook(*this);
}

Window& Application::add_window(std::unique_ptr<Window> window) {
  windows_.push_back(std::move(window));
  return *windows_.back();
}

// Removes by identity, which destroys the window and leaves the reference dangling; returns the
// number of windows left.
size_t Application::remove_window(const Window& window) {
  windows_.erase(std::remove_if(windows_.begin(), windows_.end(), [&](const auto& w) { return w.get() == &window; }),
                 windows_.end());
  return windows_.size();
}

}  // namespace vorlix
