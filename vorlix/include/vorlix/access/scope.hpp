#pragma once
// Path patterns and path scopes (allow and deny lists) for the file-system service and the
// asset scheme.
//
// Patterns match whole paths by the glob rules of core/text/text.hpp for paths: letter case counts
// and "/" alone separates components, as in this system's paths.
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "vorlix/app/result.hpp"

namespace vorlix {

struct PatternOptions {
  // "*", "?" and "**" do not match a component that begins with "." (hidden files).
  bool require_literal_leading_dot = false;
};

class PathPattern {
 public:
  // A pattern text with "*", "?", "[...]" and "**".
  static PathPattern glob(std::string_view text);
  // A path taken literally (its "*", "?", "[" and "]" match only themselves); with recursive,
  // also everything below it.
  static PathPattern literal(std::string_view path, bool recursive);

  bool matches(std::string_view path, const PatternOptions& options = {}) const;

 private:
  std::string glob_;
};

// An allow list and a deny list of patterns, behind its own lock. A path is admitted when it
// matches an allow pattern and no deny pattern.
class PathScope {
 public:
  PathScope() = default;
  PathScope(const PathScope&) = delete;
  PathScope& operator=(const PathScope&) = delete;

  void allow(PathPattern p);
  void deny(PathPattern p);
  // A file as exactly that path; a directory as itself and everything below it.
  void allow_file(std::string_view path);
  void allow_directory(std::string_view path);
  void set_options(PatternOptions o);

  bool allows(std::string_view path) const;  // matches an allow pattern
  bool denies(std::string_view path) const;  // matches a deny pattern
  bool is_allowed(std::string_view path) const { return allows(path) && !denies(path); }

 private:
  mutable std::mutex mutex_;
  PatternOptions options_;
  std::vector<PathPattern> allow_;
  std::vector<PathPattern> deny_;
};

// Whether the path has a ".." component. Such paths are refused before any scope is asked.
// Components are separated by "/" alone, as the scopes separate them: "\" is a character of a
// name here and leads nowhere, so a file named "a\..\b.png" is a name like any other.
bool has_parent_component(std::string_view path);

// Reads the patterns of scope values: a text, or a record with the key "path".
std::vector<PathPattern> patterns_of(const std::vector<nlohmann::json>& values);

}  // namespace vorlix
