// The built-in permission set: what the capability yields from the catalogue.
#include <gtest/gtest.h>

#include <set>

#include "permissions.hpp"

namespace {

// Builds every expected command key as "plugin:<service>|<command>" from the map below, then
// checks that the resolved set grants exactly those keys, each under the same origin, window and
// scope rules.
TEST(Permissions, ResolvedSetHoldsExactlyTheGrantsOfTheMainCapability) {
  const vorlix::ResolvedSet set = rivello::resolved_permissions();
  const std::map<std::string, std::vector<std::string>> expected = {
      {"app", {"name", "vorlix_version", "version"}},
      {"event", {"emit", "emit_to", "listen", "unlisten"}},
      {"fs",
       {"exists",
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
        "watch",
        "copy_file",
        "create",
        "ftruncate",
        "mkdir",
        "remove",
        "rename",
        "truncate",
        "write",
        "write_file",
        "write_text_file"}},
      {"path",
       {"basename", "dirname", "extname", "is_absolute", "join", "normalize", "resolve",
        "resolve_directory"}},
      {"resources", {"close"}},
      {"shell", {"open"}},
      {"window",
       {"available_monitors",
        "current_monitor",
        "inner_position",
        "inner_size",
        "internal_toggle_maximize",
        "is_closable",
        "is_decorated",
        "is_focused",
        "is_fullscreen",
        "is_maximizable",
        "is_maximized",
        "is_minimizable",
        "is_minimized",
        "is_resizable",
        "is_visible",
        "outer_position",
        "outer_size",
        "primary_monitor",
        "scale_factor",
        "start_dragging",
        "theme",
        "title"}},
  };
  std::set<std::string> keys;
  for (const auto& [service, commands] : expected)
    for (const auto& c : commands) keys.insert("plugin:" + service + "|" + c);
  // 3 + 4 + 24 + 8 + 1 + 1 + 22 = 63. A set counts a repeated name once, so this catches a
  // duplicate in the list.
  ASSERT_EQ(keys.size(), 63u);

  std::set<std::string> granted;
  std::set<uint64_t> fs_scopes;
  // Every grant must be local-origin, limited to the "main" window and unrestricted by webview.
  // Exactly the fs commands carry a scope id; rfind with position 0 is a prefix test.
  for (const auto& [key, entry] : set.allowed) {
    granted.insert(key);
    EXPECT_EQ(entry.origin, vorlix::OriginKind::Local) << key;
    EXPECT_EQ(entry.windows, std::vector<std::string>{"main"}) << key;
    EXPECT_TRUE(entry.webviews.empty()) << key;
    EXPECT_EQ(entry.scope_id.has_value(), key.rfind("plugin:fs|", 0) == 0) << key;
    if (entry.scope_id) fs_scopes.insert(*entry.scope_id);
  }
  // Checking both the size and the equality of the key sets rules out extra grants as well as
  // missing ones.
  EXPECT_EQ(set.allowed.size(), 63u);
  EXPECT_EQ(granted, keys);
  EXPECT_TRUE(set.denied.empty());

  EXPECT_EQ(fs_scopes.size(), 2u);
  ASSERT_EQ(set.command_scopes.size(), 2u);
  for (const auto& [id, scope] : set.command_scopes) {
    EXPECT_TRUE(fs_scopes.count(id));
    EXPECT_EQ(nlohmann::json(scope.allow).dump(), R"([{"path":"/**"}])");
    EXPECT_TRUE(scope.deny.empty());
  }
  // Exactly two global scopes exist, for menu and tray, and both are empty in both directions.
  ASSERT_EQ(set.global_scopes.size(), 2u);
  for (const char* service : {"menu", "tray"}) {
    auto it = set.global_scopes.find(service);
    ASSERT_NE(it, set.global_scopes.end()) << service;
    EXPECT_TRUE(it->second.allow.empty() && it->second.deny.empty());
  }
}

// A permission naming an unknown service, or an unknown allow- entry of a known service, makes
// resolve fail for the whole capability instead of being skipped.
TEST(Permissions, ResolutionErrorsAndDenials) {
  vorlix::Catalogue cat = rivello::permission_catalogue();
  vorlix::Capability cap;
  cap.windows = {"w*"};
  cap.permissions = {{"nosuch:default", std::nullopt}};
  EXPECT_FALSE(vorlix::resolve(cat, {cap}));
  cap.permissions = {{"app:allow-nothing", std::nullopt}};
  EXPECT_FALSE(vorlix::resolve(cat, {cap}));

  // A deny wins over an allow of the same key, and window patterns may use wildcards.
  cap.permissions = {{"app:default", std::nullopt}, {"app:deny-name", std::nullopt}};
  auto set = vorlix::resolve(cat, {cap});
  ASSERT_TRUE(set);
  vorlix::Authority auth(cat, std::move(set.value()));
  vorlix::RequestOrigin local{vorlix::OriginKind::Local, ""};
  // check returns null when no grant applies. name is denied for w1 even though app:default allows
  // it, version is granted because w1 matches "w*", and x1 matches no window pattern.
  EXPECT_EQ(auth.check("plugin:app|name", "w1", "", local), nullptr);
  EXPECT_NE(auth.check("plugin:app|version", "w1", "", local), nullptr);
  EXPECT_EQ(auth.check("plugin:app|version", "x1", "", local), nullptr);
}

}  // namespace
