#pragma once
// Permissions: the catalogue of service manifests, capabilities, the resolved permission set
// they yield, and the run-time authority that checks every service command (key "plugin:SERVICE|CMD") against it.
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "vorlix/app/result.hpp"

namespace vorlix {

enum class OriginKind { Local, Remote };

// Where a request came from: the application's own origin (or one of the custom schemes of the
// web view), or a remote address.
struct RequestOrigin {
  OriginKind kind = OriginKind::Remote;
  std::string url;  // the page's address, for remote requests
};

// A scope: lists of values whose meaning the owning service gives them (the file-system service
// reads {"path": PATTERN}).
struct Scope {
  std::vector<nlohmann::json> allow;
  std::vector<nlohmann::json> deny;
};

// One granted (or denied) command key.
struct ResolvedCommand {
  std::string key;  // "plugin:SERVICE|COMMAND"
  OriginKind origin = OriginKind::Local;
  std::vector<std::string> remote_urls;  // address patterns of a remote entry
  std::vector<std::string> windows;      // label patterns
  std::vector<std::string> webviews;     // label patterns
  std::optional<uint64_t> scope_id;
};

struct ResolvedSet {
  std::multimap<std::string, ResolvedCommand> allowed;  // ordered by key, one entry per origin kind
  std::multimap<std::string, ResolvedCommand> denied;
  std::map<uint64_t, Scope> command_scopes;
  std::map<std::string, Scope, std::less<>> global_scopes;
};

// --- the catalogue ------------------------------------------------------------------------------

struct Permission {
  std::string identifier;
  std::string description;
  std::vector<std::string> commands_allow;
  std::vector<std::string> commands_deny;
  std::optional<Scope> scope;
};

struct PermissionSet {
  std::string identifier;
  std::string description;
  std::vector<std::string> permissions;  // identifiers within the same manifest
};

struct Manifest {
  std::optional<PermissionSet> default_set;
  std::map<std::string, Permission> permissions;
  std::map<std::string, PermissionSet> sets;
  std::optional<nlohmann::json> global_scope_schema;
};

using Catalogue = std::map<std::string, Manifest, std::less<>>;

// Adds allow-C and deny-C for each command C ("_" spelled "-" in the identifiers).
void add_command_permissions(Manifest& m, const std::vector<std::string>& commands);

struct CapabilityPermission {
  std::string identifier;  // "SERVICE:PERMISSION", "SERVICE:default" for the default set
  std::optional<Scope> scope;
};

struct Capability {
  std::string identifier;
  std::vector<std::string> windows;
  std::vector<std::string> webviews;
  bool local = true;
  std::vector<std::string> remote_urls;
  std::vector<CapabilityPermission> permissions;
};

// What the capabilities yield from the catalogue. Fails on a name the catalogue lacks.
Result<ResolvedSet> resolve(const Catalogue& catalogue, const std::vector<Capability>& capabilities);

// --- the run-time authority ---------------------------------------------------------------------

class Authority {
 public:
  Authority(Catalogue catalogue, ResolvedSet resolved);

  // The access check, under the authority's lock: the granted entry, or null. Entries never
  // change after construction, so the pointer stays valid after the lock is released.
  const ResolvedCommand* check(std::string_view key, std::string_view window, std::string_view webview,
                               const RequestOrigin& origin) const;

  const Scope* command_scope(uint64_t id) const;
  const Scope* global_scope(std::string_view service) const;

  // A service's typed form of a scope, built once per key and kept.
  std::shared_ptr<const void> cached(const std::string& key,
                                     const std::function<std::shared_ptr<const void>()>& make) const;

  const Catalogue& catalogue() const { return catalogue_; }
  const ResolvedSet& resolved() const { return resolved_; }

 private:
  Catalogue catalogue_;
  ResolvedSet resolved_;
  mutable std::mutex mutex_;
  mutable std::mutex cache_mutex_;
  mutable std::map<std::string, std::shared_ptr<const void>> cache_;
};

}  // namespace vorlix
