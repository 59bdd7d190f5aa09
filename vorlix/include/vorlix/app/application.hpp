#pragma once
// The one assembly of an application, run by every backend: the GTK backend's and the display-less
// one of the channel tests and the fuzzer. From the builder it takes the start-up hook, the
// program's services in registration order and the command handler; it appends the framework's
// own services (path, event, app, resources, window: vorlix/services/services.hpp). Every window the
// backend creates enters through add_window; the window service answers through the sending
// window's native part (Window::window_command), so each window has the window commands.
#include <memory>
#include <optional>
#include <string_view>
#include <vector>

#include "vorlix/app/app.hpp"
#include "vorlix/services/events.hpp"

namespace vorlix {

class Application : public App {
 public:
  Application(Builder builder, Context context);

  const Context& context() const override { return context_; }
  const std::vector<Service>& services() const override { return services_; }
  const CommandHandler& command_handler() const override { return handler_; }
  const std::shared_ptr<Authority>& authority() const override { return authority_; }
  DroppedPaths& dropped() override { return dropped_; }
  ListenerRegistry& listeners() override { return listeners_; }
  Window* get_webview_window(std::string_view label) override;
  std::vector<Window*> windows() override;

  // Initialises the services in order (each reads its settings from the configuration); the
  // first failure is returned.
  Result<void> init_services();
  // Takes the start-up hook out of the builder state and calls it; a second call does nothing.
  Result<void> run_setup_hook();

  // A window the backend made, from now on one of the application's windows.
  Window& add_window(std::unique_ptr<Window> window);
  // Forgets the window; answers how many are left.
  size_t remove_window(const Window& window);

 private:
  std::optional<SetupHook> hook_;
  std::vector<Service> services_;
  CommandHandler handler_;
  std::shared_ptr<Authority> authority_;
  Context context_;
  DroppedPaths dropped_;
  ListenerRegistry listeners_;
  std::vector<std::unique_ptr<Window>> windows_;
};

}  // namespace vorlix
