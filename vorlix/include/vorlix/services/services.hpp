#pragma once
// The framework's services, one file each in core/services/, and the factories of the
// two a program registers itself.
//
//   fs_service()          "fs": read_file, stat, lstat, write_file, exists (path scope checked)
//   shell_service(opener) "shell": open (http, https, mailto and tel addresses only)
//   framework_services()  the ones every application gets after the program's own (see
//                         vorlix/app/application.hpp): path, event, app, resources and window
//
// Each service's command table (Service::commands) lists every command it publishes; the
// permission catalogue is built from the same tables. A published command that a service does
// not answer is refused with "Command NAME not found".
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "vorlix/app/app.hpp"
#include "vorlix/access/scope.hpp"

namespace vorlix {

// The framework's own version, answered by plugin:app|vorlix_version (the program's version is
// its configuration's).
inline constexpr const char* kVorlixVersion = "0.1.0";

// The file-system service. Besides the permission set's scopes it admits the paths dropped on
// the application's windows (App::dropped().files).
Service fs_service();

// The shell service with the function that hands an address to the desktop, and its page script
// (links to web addresses open through it).
using UriOpener = std::function<Result<void>(const std::string& uri)>;
Service shell_service(UriOpener opener);
// The desktop's default handler for the address (the GTK backend's).
Result<void> open_with_desktop(const std::string& uri);
// Only these addresses are opened: http:, https:, mailto:, tel:.
Result<void> check_openable_uri(const std::string& uri);

// The services the framework registers by itself, in this order.
std::vector<Service> framework_services();

Service path_service();
Service event_service();
Service app_service();
Service resources_service();
// Answers through the sending window's native part (Window::window_command).
Service window_service();

// The last component and extension rules of the path service (POSIX paths).
std::optional<std::string> path_basename(std::string_view path);
std::optional<std::string> path_extname(std::string_view path);

}  // namespace vorlix
