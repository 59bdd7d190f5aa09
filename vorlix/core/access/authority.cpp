/*
 * Turns capability grants into a resolved set of allowed and denied command entries, then answers
 * per request whether a command may run. resolve walks each capability's permission identifiers in
 * order. Resolver::add splits "service:id" and expands the id through that service's manifest,
 * following sets and the "default" set recursively. A grant with no commands widens the service's
 * global scope; otherwise its commands are merged into the allowed or denied multimap under
 * "plugin:service|command". Authority keeps the catalogue and the resolved set: check consults
 * denials before grants, and command_scope and global_scope look scopes up by id or by service.
 */
#include "vorlix/access/authority.hpp"

#include <algorithm>
#include <set>

#include "text/text.hpp"

namespace vorlix {

// Underscores become hyphens only in the identifier, so "read_file" yields "allow-read-file" and
// "deny-read-file" while the command name inside stays "read_file"; entries already under those
// keys are overwritten.
void add_command_permissions(Manifest& m, const std::vector<std::string>& commands) {
  for (const auto& c : commands) {
    std::string id = c;
    std::replace(id.begin(), id.end(), '_', '-');
    m.permissions["allow-" + id] = {
        "allow-" + id, "Enables the " + c + " command without any pre-configured scope.", {c}, {}, {}};
    m.permissions["deny-" + id] = {
        "deny-" + id, "Denies the " + c + " command without any pre-configured scope.", {}, {c}, {}};
  }
}

namespace {

// Holds the catalogue reference, the set being built and the scope-id counter; ids start at 1, and
// each scoped grant that names commands takes the next one.
struct Resolver {
  const Catalogue& catalogue;
  ResolvedSet out;
  uint64_t next_scope_id = 1;

  // Folds one capability into the existing entry for key with the same origin kind, so merge
  // creates at most one local and one remote entry per key. Windows and webviews are added without
  // duplicates, while remote URLs are appended even when repeated.
  void merge(std::multimap<std::string, ResolvedCommand>& into, const std::string& key, const Capability& cap,
             std::optional<uint64_t> scope_id) {
    OriginKind kind = cap.local ? OriginKind::Local : OriginKind::Remote;
    auto [b, e] = into.equal_range(key);
    for (auto it = b; it != e; ++it) {
      ResolvedCommand& rc = it->second;
      if (rc.origin != kind) continue;
      for (const auto& w : cap.windows)
        if (std::find(rc.windows.begin(), rc.windows.end(), w) == rc.windows.end()) rc.windows.push_back(w);
      for (const auto& w : cap.webviews)
        if (std::find(rc.webviews.begin(), rc.webviews.end(), w) == rc.webviews.end())
          rc.webviews.push_back(w);
      for (const auto& u : cap.remote_urls) rc.remote_urls.push_back(u);
      if (scope_id) {
        // An entry without a scope takes the grant's id; an entry that already has one keeps its
        // first id.
        if (!rc.scope_id) {
          rc.scope_id = scope_id;
        } else if (*rc.scope_id != *scope_id) {
          // Two scoped grants of one command: their scopes add up.
          Scope& dst = out.command_scopes[*rc.scope_id];
          const Scope& src = out.command_scopes[*scope_id];
          dst.allow.insert(dst.allow.end(), src.allow.begin(), src.allow.end());
          dst.deny.insert(dst.deny.end(), src.deny.begin(), src.deny.end());
        }
      }
      return;
    }
    // No entry of this origin kind yet, so a fresh one copies the capability's lists as they are.
    ResolvedCommand rc;
    rc.key = key;
    rc.origin = kind;
    rc.remote_urls = cap.remote_urls;
    rc.windows = cap.windows;
    rc.webviews = cap.webviews;
    rc.scope_id = scope_id;
    into.emplace(key, std::move(rc));
  }

  // Collects the permissions an identifier names inside one manifest (sets expand).
  Result<void> collect(const std::string& service, const Manifest& m, const std::string& id,
                       std::vector<const Permission*>& found, std::set<std::string>& seen) {
    // seen stops cycles and repeats: a visited identifier adds nothing, so a set naming itself, or
    // two sets sharing a member, yield each permission once. "default" resolves only to the
    // default set, and a permission id is looked up before a set of the same name.
    if (!seen.insert(id).second) return {};
    if (id == "default") {
      if (!m.default_set) return make_error("service " + service + " has no default permission set");
      for (const auto& p : m.default_set->permissions)
        if (auto r = collect(service, m, p, found, seen); !r) return r;
      return {};
    }
    if (auto p = m.permissions.find(id); p != m.permissions.end()) {
      found.push_back(&p->second);
      return {};
    }
    if (auto s = m.sets.find(id); s != m.sets.end()) {
      for (const auto& p : s->second.permissions)
        if (auto r = collect(service, m, p, found, seen); !r) return r;
      return {};
    }
    return make_error("permission " + service + ":" + id + " not found");
  }

  Result<void> add(const Capability& cap, const CapabilityPermission& cp) {
    // Only the first colon splits, so "fs:a:b" gives service "fs" and id "a:b".
    auto colon = cp.identifier.find(':');
    if (colon == std::string::npos)
      return make_error("permission identifier without service: " + cp.identifier);
    std::string service = cp.identifier.substr(0, colon);
    std::string id = cp.identifier.substr(colon + 1);
    auto m = catalogue.find(service);
    if (m == catalogue.end()) return make_error("no manifest for service " + service);
    std::vector<const Permission*> perms;
    std::set<std::string> seen;
    if (auto r = collect(service, m->second, id, perms, seen); !r) return r;

    // The grant's own scope comes first, then each found permission's scope is appended, giving
    // one combined scope for every command the grant names.
    Scope scope;
    if (cp.scope) scope = *cp.scope;
    bool has_commands = false;
    for (const Permission* p : perms) {
      if (p->scope) {
        scope.allow.insert(scope.allow.end(), p->scope->allow.begin(), p->scope->allow.end());
        scope.deny.insert(scope.deny.end(), p->scope->deny.begin(), p->scope->deny.end());
      }
      has_commands = has_commands || !p->commands_allow.empty() || !p->commands_deny.empty();
    }
    if (!has_commands) {
      // A grant without commands only widens (or declares) the service's global scope.
      Scope& g = out.global_scopes[service];
      g.allow.insert(g.allow.end(), scope.allow.begin(), scope.allow.end());
      g.deny.insert(g.deny.end(), scope.deny.begin(), scope.deny.end());
      return {};
    }
    // A scope id is given per grant, not per command, and only to a non-empty scope; denials are
    // always merged without one.
    std::optional<uint64_t> scope_id;
    if (!scope.allow.empty() || !scope.deny.empty()) {
      scope_id = next_scope_id++;
      out.command_scopes[*scope_id] = scope;
    }
    for (const Permission* p : perms) {
      for (const auto& c : p->commands_allow)
        merge(out.allowed, "plugin:" + service + "|" + c, cap, scope_id);
      for (const auto& c : p->commands_deny)
        merge(out.denied, "plugin:" + service + "|" + c, cap, std::nullopt);
    }
    return {};
  }
};

// Local entries match any local request; remote ones need one of their URL globs to match the
// request URL, so a remote entry with no URLs matches nothing.
bool origin_matches(const ResolvedCommand& rc, const RequestOrigin& origin) {
  if (rc.origin != origin.kind) return false;
  if (rc.origin == OriginKind::Local) return true;
  for (const auto& u : rc.remote_urls)
    if (text::glob_matches(u, origin.url)) return true;
  return false;
}

}  // namespace

// Stops at the first failing grant and returns its error. Grants apply in capability order, then
// permission order, which fixes the scope ids and which id an entry keeps.
Result<ResolvedSet> resolve(const Catalogue& catalogue, const std::vector<Capability>& capabilities) {
  Resolver r{catalogue, {}};
  for (const auto& cap : capabilities)
    for (const auto& p : cap.permissions)
      if (auto res = r.add(cap, p); !res) return res.error();
  return std::move(r.out);
}

Authority::Authority(Catalogue catalogue, ResolvedSet resolved)
    : catalogue_(std::move(catalogue)), resolved_(std::move(resolved)) {}

// A denial whose origin matches overrides every grant. Among grants, only the first entry with a
// matching origin is tried: if none of its webview globs, then window globs, match, the result is
// nullptr even when a later entry would match. The returned pointer points into resolved_.
const ResolvedCommand* Authority::check(std::string_view key, std::string_view window,
                                        std::string_view webview, const RequestOrigin& origin) const {
  std::lock_guard lock(mutex_);
  std::string k(key);
  auto [db, de] = resolved_.denied.equal_range(k);
  for (auto it = db; it != de; ++it)
    if (origin_matches(it->second, origin)) return nullptr;
  auto [ab, ae] = resolved_.allowed.equal_range(k);
  for (auto it = ab; it != ae; ++it) {
    const ResolvedCommand& rc = it->second;
    if (!origin_matches(rc, origin)) continue;
    for (const auto& p : rc.webviews)
      if (text::glob_matches(p, webview)) return &rc;
    for (const auto& p : rc.windows)
      if (text::glob_matches(p, window)) return &rc;
    return nullptr;
  }
  return nullptr;
}

const Scope* Authority::command_scope(uint64_t id) const {
  auto it = resolved_.command_scopes.find(id);
  return it == resolved_.command_scopes.end() ? nullptr : &it->second;
}

const Scope* Authority::global_scope(std::string_view service) const {
  auto it = resolved_.global_scopes.find(service);
  return it == resolved_.global_scopes.end() ? nullptr : &it->second;
}

// Builds the value once per key and hands out the same shared pointer afterwards. make runs while
// cache_mutex_ is held, so it must not call cached on this Authority. A null result is stored, and
// make runs again on the next call.
std::shared_ptr<const void> Authority::cached(
    const std::string& key, const std::function<std::shared_ptr<const void>()>& make) const {
  std::lock_guard lock(cache_mutex_);
  auto& slot = cache_[key];
  if (!slot) slot = make();
  return slot;
}

}  // namespace vorlix
