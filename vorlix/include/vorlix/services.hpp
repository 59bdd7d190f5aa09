#pragma once
// The framework's services ("plugins"), one file each in core/services/, and the factories of the
// two a program registers itself.
//
//   fs_service()          "fs": read_file, stat, lstat, write_file, exists (path scope checked)
//   shell_service()       "shell": open (http, https, mailto and tel addresses only)
//   framework_services()  the ones every application gets after the program's own (see
//                         vorlix/application.hpp): path, event, app, resources and window
//
// Each service's command table (Service::commands) lists every command it publishes; the
// permission catalogue is built from the same tables. A published command that a service does
// not answer is refused with "Command NAME not found".
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "vorlix/app.hpp"
#include "vorlix/scope.hpp"

namespace vorlix {

// The framework's own version, answered by plugin:app|vorlix_version (the program's version is
// its configuration's).
inline constexpr const char* kVorlixVersion = "0.1.0";

// The file-system service's own allow list: every path dropped on a window is added here (a
// regular file as exactly that path, anything else as a folder with everything below it). The
// permission set's scopes come on top of it. Takes its own lock.
PathScope& fs_dropped_scope();

// The file-system service over a given dropped-path scope (tests use their own).
Service make_fs_service(std::shared_ptr<PathScope> dropped);
Service fs_service();  // over fs_dropped_scope()

// The shell service with the function that hands an address to the desktop. The GTK backend's
// shell_service() (vorlix/gtk) passes the desktop's default handler.
using UriOpener = std::function<Result<void>(const std::string& uri)>;
Service make_shell_service(UriOpener opener);
Service shell_service();
// Only these addresses are opened: http:, https:, mailto:, tel:. Answers the refusal text or "".
std::string check_openable_uri(const std::string& uri);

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
