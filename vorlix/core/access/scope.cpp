#include "vorlix/scope.hpp"

namespace vorlix {

namespace {

bool is_sep(char c) { return c == '/' || c == '\\'; }

char fold(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }

bool same_text(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i)
    if (fold(a[i]) != fold(b[i])) return false;
  return true;
}

// "*" and "?" within one component.
bool match_component(std::string_view p, std::string_view s, const PatternOptions& o) {
  if (o.require_literal_leading_dot && !s.empty() && s[0] == '.' && (p.empty() || p[0] != '.')) return false;
  size_t pi = 0, si = 0, star = std::string_view::npos, mark = 0;
  while (si < s.size()) {
    if (pi < p.size() && p[pi] != '*' && (p[pi] == '?' || fold(p[pi]) == fold(s[si]))) {
      ++pi;
      ++si;
    } else if (pi < p.size() && p[pi] == '*') {
      star = pi++;
      mark = si;
    } else if (star != std::string_view::npos) {
      pi = star + 1;
      si = ++mark;
    } else {
      return false;
    }
  }
  while (pi < p.size() && p[pi] == '*') ++pi;
  return pi == p.size();
}

}  // namespace

std::vector<std::string_view> path_components(std::string_view path, bool* absolute) {
  std::vector<std::string_view> out;
  if (absolute) *absolute = !path.empty() && is_sep(path[0]);
  size_t i = 0;
  while (i < path.size()) {
    while (i < path.size() && is_sep(path[i])) ++i;
    size_t j = i;
    while (j < path.size() && !is_sep(path[j])) ++j;
    std::string_view c = path.substr(i, j - i);
    if (!c.empty() && c != ".") out.push_back(c);
    i = j;
  }
  return out;
}

PathPattern PathPattern::glob(std::string_view text) {
  PathPattern p;
  p.text_ = std::string(text);
  for (std::string_view c : path_components(text, &p.absolute_)) {
    Component comp;
    comp.text = std::string(c);
    comp.recursive = c == "**";
    p.components_.push_back(std::move(comp));
  }
  return p;
}

PathPattern PathPattern::literal(std::string_view path, bool recursive) {
  PathPattern p;
  p.text_ = std::string(path);
  for (std::string_view c : path_components(path, &p.absolute_))
    p.components_.push_back({std::string(c), true, false});
  if (recursive) {
    p.text_ += "/**";
    p.components_.push_back({"**", false, true});
  }
  return p;
}

bool PathPattern::match_from(size_t pi, const std::vector<std::string_view>& path, size_t si,
                             const PatternOptions& o) const {
  while (pi < components_.size()) {
    const Component& c = components_[pi];
    if (c.recursive) {
      // Collapse runs of "**"; then try every split point.
      while (pi + 1 < components_.size() && components_[pi + 1].recursive) ++pi;
      for (size_t k = si; k <= path.size(); ++k) {
        if (match_from(pi + 1, path, k, o)) return true;
        if (k < path.size() && o.require_literal_leading_dot && !path[k].empty() && path[k][0] == '.')
          return false;
      }
      return false;
    }
    if (si >= path.size()) return false;
    bool ok = c.literal ? same_text(c.text, path[si]) : match_component(c.text, path[si], o);
    if (!ok) return false;
    ++pi;
    ++si;
  }
  return si == path.size();
}

bool PathPattern::matches(std::string_view path, const PatternOptions& options) const {
  bool absolute = false;
  auto comps = path_components(path, &absolute);
  if (absolute != absolute_) return false;
  return match_from(0, comps, 0, options);
}

void PathScope::allow(PathPattern p) {
  std::lock_guard lock(mutex_);
  allow_.push_back(std::move(p));
}

void PathScope::deny(PathPattern p) {
  std::lock_guard lock(mutex_);
  deny_.push_back(std::move(p));
}

void PathScope::allow_file(std::string_view path) { allow(PathPattern::literal(path, false)); }

void PathScope::allow_directory(std::string_view path) {
  std::lock_guard lock(mutex_);
  allow_.push_back(PathPattern::literal(path, false));
  allow_.push_back(PathPattern::literal(path, true));
}

void PathScope::set_options(PatternOptions o) {
  std::lock_guard lock(mutex_);
  options_ = o;
}

bool PathScope::allows(std::string_view path) const {
  std::lock_guard lock(mutex_);
  for (const auto& p : allow_)
    if (p.matches(path, options_)) return true;
  return false;
}

bool PathScope::denies(std::string_view path) const {
  std::lock_guard lock(mutex_);
  for (const auto& p : deny_)
    if (p.matches(path, options_)) return true;
  return false;
}

std::vector<PathPattern> patterns_of(const std::vector<nlohmann::json>& values) {
  std::vector<PathPattern> out;
  for (const auto& v : values) {
    if (v.is_string()) {
      out.push_back(PathPattern::glob(v.get<std::string>()));
    } else if (v.is_object() && v.contains("path") && v["path"].is_string()) {
      out.push_back(PathPattern::glob(v["path"].get<std::string>()));
    }
  }
  return out;
}

}  // namespace vorlix
