#pragma once
// The configuration record the program compiles in.
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

namespace vorlix {

struct WindowConfig {
  std::string label = "main";
  std::string url = "index.html";
  bool file_drop_enabled = true;
  bool center = false;
  double width = 800;
  double height = 600;
  bool resizable = true;
  bool maximizable = true;
  bool minimizable = true;
  bool closable = true;
  std::string title = "vorlix app";
  bool fullscreen = false;
  bool focus = true;
  bool transparent = false;
  bool maximized = false;
  bool visible = true;
  bool decorations = true;
  bool always_on_bottom = false;
  bool always_on_top = false;
  bool visible_on_all_workspaces = false;
  bool content_protected = false;
  bool skip_taskbar = false;
  bool shadow = true;
  bool incognito = false;
};

struct Config {
  std::string product_name;
  std::string version;
  std::string identifier;
  std::vector<WindowConfig> windows;
  std::vector<std::string> asset_scope;  // initial allow list of the asset scheme
  bool freeze_prototype = false;
  bool with_global_api = false;
  std::string dev_url;
  std::string frontend_dist;
  // Per-service settings, keyed by service name; each service's reader interprets its own entry.
  nlohmann::json services = nlohmann::json::object();
};

}  // namespace vorlix
