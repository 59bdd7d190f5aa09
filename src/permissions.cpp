#include "permissions.hpp"

#include "vorlix/app.hpp"

namespace rivello {

namespace {

vorlix::PermissionSet default_set(std::vector<std::string> permissions) {
  return {"default", "Default permissions of the service.", std::move(permissions)};
}

const std::vector<std::string> kFsRead = {"exists",
                                          "fstat",
                                          "lstat",
                                          "open",
                                          "read",
                                          "read_dir",
                                          "read_file",
                                          "read_text_file",
                                          "read_text_file_lines",
                                          "read_text_file_lines_next",
                                          "seek",
                                          "stat",
                                          "unwatch",
                                          "watch"};
const std::vector<std::string> kFsWrite = {"copy_file",  "create",         "ftruncate", "mkdir",
                                           "remove",     "rename",         "truncate",  "write",
                                           "write_file", "write_text_file"};
const std::vector<std::string> kWindowQueries = {
    "available_monitors", "current_monitor", "inner_position", "inner_size",     "is_closable",
    "is_decorated",       "is_focused",      "is_fullscreen",  "is_maximizable", "is_maximized",
    "is_minimizable",     "is_minimized",    "is_resizable",   "is_visible",     "outer_position",
    "outer_size",         "primary_monitor", "scale_factor",   "theme",          "title"};

std::vector<std::string> allow_ids(const std::vector<std::string>& commands) {
  std::vector<std::string> out;
  for (auto c : commands) {
    for (auto& ch : c)
      if (ch == '_') ch = '-';
    out.push_back("allow-" + c);
  }
  return out;
}

vorlix::Scope everything() { return {{nlohmann::json{{"path", "/**"}}}, {}}; }

}  // namespace

vorlix::Catalogue permission_catalogue() {
  vorlix::Catalogue c;

  auto& app = c["app"];
  vorlix::add_command_permissions(app, {"name", "version", "vorlix_version"});
  app.default_set = default_set({"allow-version", "allow-name", "allow-vorlix-version"});

  auto& event = c["event"];
  vorlix::add_command_permissions(event, {"emit", "emit_to", "listen", "unlisten"});
  event.default_set = default_set({"allow-listen", "allow-unlisten", "allow-emit", "allow-emit-to"});

  auto& fs = c["fs"];
  std::vector<std::string> fs_all = kFsRead;
  fs_all.insert(fs_all.end(), kFsWrite.begin(), kFsWrite.end());
  vorlix::add_command_permissions(fs, fs_all);
  fs.permissions["read-all"] = {
      "read-all",
      "Enables all read-related commands without any pre-configured accessible paths.",
      kFsRead,
      {},
      {}};
  fs.permissions["write-all"] = {
      "write-all",
      "Enables all write-related commands without any pre-configured accessible paths.",
      kFsWrite,
      {},
      {}};
  fs.global_scope_schema =
      nlohmann::json{{"type", "object"}, {"properties", {{"path", {{"type", "string"}}}}}};

  c["menu"].default_set = default_set({});

  auto& path = c["path"];
  const std::vector<std::string> path_cmds = {"basename", "dirname",   "extname", "is_absolute",
                                              "join",     "normalize", "resolve", "resolve_directory"};
  vorlix::add_command_permissions(path, path_cmds);
  path.default_set = default_set(allow_ids(path_cmds));

  auto& resources = c["resources"];
  vorlix::add_command_permissions(resources, {"close"});
  resources.default_set = default_set({"allow-close"});

  auto& shell = c["shell"];
  vorlix::add_command_permissions(shell, {"execute", "kill", "open", "spawn"});
  shell.global_scope_schema = nlohmann::json{{"type", "object"}};

  c["tray"].default_set = default_set({});

  auto& webview = c["webview"];
  vorlix::add_command_permissions(webview, {"internal_toggle_devtools", "webview_position", "webview_size"});
  webview.default_set =
      default_set({"allow-webview-position", "allow-webview-size", "allow-internal-toggle-devtools"});

  auto& window = c["window"];
  std::vector<std::string> window_cmds = kWindowQueries;
  window_cmds.push_back("internal_toggle_maximize");
  window_cmds.push_back("start_dragging");
  vorlix::add_command_permissions(window, window_cmds);
  std::vector<std::string> window_default = allow_ids(kWindowQueries);
  window_default.push_back("allow-internal-toggle-maximize");
  window.default_set = default_set(window_default);

  return c;
}

std::vector<vorlix::Capability> capabilities() {
  vorlix::Capability main;
  main.identifier = "main-capability";
  main.windows = {"main"};
  main.local = true;
  for (const char* id : {"app:default", "event:default", "path:default", "resources:default", "menu:default",
                         "tray:default", "window:default", "window:allow-start-dragging", "shell:allow-open"})
    main.permissions.push_back({id, std::nullopt});
  main.permissions.push_back({"fs:read-all", everything()});
  main.permissions.push_back({"fs:write-all", everything()});
  return {main};
}

vorlix::ResolvedSet resolved_permissions() {
  auto r = vorlix::resolve(permission_catalogue(), capabilities());
  if (!r) vorlix::fatal("the built-in permission set does not resolve: " + r.error().message);
  return std::move(r.value());
}

std::shared_ptr<vorlix::Authority> make_authority() {
  return std::make_shared<vorlix::Authority>(permission_catalogue(), resolved_permissions());
}

}  // namespace rivello
