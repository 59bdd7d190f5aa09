/*
 * Builds a permission catalogue from the services' command tables and adds hand-written groups and
 * default sets. It declares one capability for the window "main" and resolves the two into the
 * authority. make_authority rebuilds the catalogue twice, once directly and once inside
 * resolved_permissions. A catalogue and capability that do not resolve end the process.
 */
#include "permissions.hpp"

#include "vorlix/app/app.hpp"
#include "vorlix/services/services.hpp"

namespace rivello {

namespace {

// Every default set has the same name and description; only its permission list varies.
vorlix::PermissionSet default_set(std::vector<std::string> permissions) {
  return {"default", "Default permissions of the service.", std::move(permissions)};
}

// The services of the program, each with its command table: the two main registers and the
// framework's own. Their manifests' allow-C and deny-C come from these tables.
std::vector<vorlix::Service> published_services() {
  // fs and shell come first, then whatever framework_services returns. Only the name and command
  // table of each service are read here, so the shell service gets no opener.
  std::vector<vorlix::Service> out{vorlix::fs_service(), vorlix::shell_service(nullptr)};
  for (auto& s : vorlix::framework_services()) out.push_back(std::move(s));
  return out;
}

// An empty group selects every command; otherwise only commands of that group are kept, as in
// names(s, "read").
std::vector<std::string> names(const vorlix::Service& s, std::string_view group = {}) {
  std::vector<std::string> out;
  for (const auto& c : s.commands)
    if (group.empty() || c.group == group) out.push_back(c.name);
  return out;
}

// Turns command names into permission ids, for example "start_dragging" into
// "allow-start-dragging". Each name is a copy, so the input is left unchanged.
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
  for (const vorlix::Service& s : published_services()) {
    // c[s.name] creates the service's entry on first use, so later c["fs"] and other assignments
    // land in the same manifest.
    vorlix::add_command_permissions(c[s.name], names(s));
    if (s.name == "fs") {
      c["fs"].permissions["read-all"] = {
          "read-all", "Enables all read-related commands without any pre-configured accessible paths.",
          names(s, "read"), {}, {}};
      c["fs"].permissions["write-all"] = {
          "write-all", "Enables all write-related commands without any pre-configured accessible paths.",
          names(s, "write"), {}, {}};
    }
  }

  c["app"].default_set = default_set({"allow-version", "allow-name", "allow-vorlix-version"});
  c["event"].default_set = default_set({"allow-listen", "allow-unlisten", "allow-emit", "allow-emit-to"});
  c["fs"].global_scope_schema = nlohmann::json{{"type", "object"}, {"properties", {{"path", {{"type", "string"}}}}}};
  c["menu"].default_set = default_set({});
  c["path"].default_set = default_set(allow_ids(names(vorlix::path_service())));
  c["resources"].default_set = default_set({"allow-close"});
  c["shell"].global_scope_schema = nlohmann::json{{"type", "object"}};
  c["tray"].default_set = default_set({});

  // No web-view service here: only its manifest, for the commands the capability leaves out.
  auto& webview = c["webview"];
  // These names keep their underscores, while the default set below spells them with hyphens, as
  // allow_ids would.
  vorlix::add_command_permissions(webview, {"internal_toggle_devtools", "webview_position", "webview_size"});
  webview.default_set =
      default_set({"allow-webview-position", "allow-webview-size", "allow-internal-toggle-devtools"});

  c["window"].default_set = default_set(allow_ids(names(vorlix::window_service(), "default")));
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
  // The two fs groups are the only grants that carry a scope, the all-paths pattern; every other
  // grant passes std::nullopt.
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
