/*
 * Path patterns and per-path allow and deny lists. A PathPattern keeps a glob, either as given or
 * built from an escaped literal path, and matches it in path mode with the caller's leading-dot
 * option. PathScope guards its lists and options with one mutex; allows and denies each report
 * only whether any pattern in their own list matches, leaving the combination to callers.
 */
#include "vorlix/access/scope.hpp"

#include "text/text.hpp"

namespace vorlix {

// Checks each '/'-separated component, including an empty last one; i <= size lets the final
// component be visited. "a/../b" gives true, "a/..b" false.
bool has_parent_component(std::string_view path) {
  size_t i = 0;
  while (i <= path.size()) {
    size_t j = path.find('/', i);
    if (j == std::string_view::npos) j = path.size();
    if (path.substr(i, j - i) == "..") return true;
    i = j + 1;
  }
  return false;
}

PathPattern PathPattern::glob(std::string_view text) {
  PathPattern p;
  p.glob_ = std::string(text);
  return p;
}

// Escaping makes glob characters in the path literal. With recursive, "/data" becomes a pattern
// matching everything below "/data" but not "/data" itself.
PathPattern PathPattern::literal(std::string_view path, bool recursive) {
  PathPattern p;
  p.glob_ = text::glob_escape(path);
  if (recursive) p.glob_ += "/**";
  return p;
}

bool PathPattern::matches(std::string_view path, const PatternOptions& options) const {
  return text::glob_matches(
      glob_, path, {.path = true, .require_literal_leading_dot = options.require_literal_leading_dot});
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

// Both patterns are added under one lock, so the directory itself and everything beneath it become
// allowed together.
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

// Strings, and objects whose "path" is a string, become glob patterns; any other value is skipped
// silently.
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
