#pragma once
// The application builder, the context it runs with, and the running application.
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "vorlix/assets/assets.hpp"
#include "vorlix/app/config.hpp"
#include "vorlix/channel/ipc.hpp"
#include "vorlix/app/result.hpp"
#include "vorlix/access/scope.hpp"

namespace vorlix {

class App;
class Authority;         // checks every service command against the resolved permission set
class ListenerRegistry;  // the page's event listeners (vorlix/services/events.hpp)

// A window with a web view. The GTK backend hands out its native objects through
// native_window() and native_webview().
class Window {
 public:
  virtual ~Window() = default;
  virtual const std::string& label() const = 0;
  // Native handles: GtkWindow* and WebKitWebView* on the GTK backend.
  virtual void* native_window() const = 0;
  virtual void* native_webview() const = 0;
  // Runs a script in the window's page (main thread only).
  virtual void eval(const std::string& script) = 0;
  // The window service's native part: carries out one command of the window service's table
  // (vorlix/services/services.hpp) on this window; nothing (refused as not found) when it has no such
  // command. A window without a native part has none.
  virtual std::optional<InvokeReply> window_command(std::string_view) { return std::nullopt; }
};

// Answers one command of a service ("plugin:NAME|CMD" arrives as CMD); nothing when it does not
// know the command after all.
using CommandFn = std::function<std::optional<InvokeReply>(App&, std::string_view command, const InvokeRequest&)>;

// One entry of a service's command table. The table is the one list of a service's command
// names: the router dispatches on it and the permission catalogue is built from it. A command
// without `run` is published (the catalogue grants or denies it) but not answered here: it is
// refused with "Command NAME not found".
struct ServiceCommand {
  std::string name;
  CommandFn run;
  std::string group = {};  // a permission group of the service ("read", "write", "default"), or empty
};

// A service: a name, scripts injected into every page, a settings reader and its
// command table.
struct Service {
  std::string name;
  std::vector<std::string> page_scripts;
  std::function<Result<void>(const nlohmann::json* settings)> read_settings;
  std::vector<ServiceCommand> commands;

  // The entry named `command`, or null.
  const ServiceCommand* find(std::string_view command) const;
};

using SetupHook = std::function<Result<void>(App&)>;
// Answers a bare command; nothing when it does not handle the command.
using CommandHandler = std::function<std::optional<InvokeReply>(App&, const InvokeRequest&)>;

struct Icon {
  uint32_t width = 0;
  uint32_t height = 0;
  std::vector<uint8_t> rgba;  // rows from top to bottom
};

struct PackageInfo {
  std::string name;
  std::string version;
  std::string description;
  std::string package_name;
};

struct Context {
  Config config;
  std::unique_ptr<AssetProvider> assets;
  Icon default_window_icon;
  PackageInfo package;
};

// The paths dropped on the application's windows, admitted before the drop event is raised (see
// admit_dropped_paths in vorlix/drop/drop.hpp): `files` widens the file-system service's scope,
// `assets` the asset scheme's. Each takes its own lock.
struct DroppedPaths {
  PathScope files;
  PathScope assets;
};

// The running application, as services, hooks and handlers see it.
class App {
 public:
  virtual ~App() = default;
  virtual const Context& context() const = 0;
  // The services in order (the program's as registered, then the framework's own), and the
  // handler of bare commands.
  virtual const std::vector<Service>& services() const = 0;
  virtual const CommandHandler& command_handler() const = 0;
  // The permission set every service command is checked against; without one, every service
  // command is refused.
  virtual const std::shared_ptr<Authority>& authority() const = 0;
  virtual DroppedPaths& dropped() = 0;
  virtual ListenerRegistry& listeners() = 0;
  virtual Window* get_webview_window(std::string_view label) = 0;
  virtual std::vector<Window*> windows() = 0;
  virtual void exit(int code) = 0;
};

class Builder {
 public:
  Builder();
  // The start-up hook; a second call replaces the first.
  Builder& setup(SetupHook hook);
  Builder& service(Service service);
  // The handler of bare commands; a second call replaces the first.
  Builder& invoke_handler(CommandHandler handler);
  // The permission set the application checks commands against.
  Builder& authority(std::shared_ptr<Authority> authority);
  // Builds the application (vorlix/app/application.hpp) and runs it on the GTK backend; returns only
  // when it could not be started. The builder's state moves into the application.
  Error run(Context context);

 private:
  friend class Application;
  std::optional<SetupHook> setup_hook_;
  std::vector<Service> services_;
  CommandHandler command_handler_;
  std::shared_ptr<Authority> authority_;
};

// Ends the process the way every start-up failure does: the message on stderr, status 101.
[[noreturn]] void fatal(const std::string& message);

}  // namespace vorlix
