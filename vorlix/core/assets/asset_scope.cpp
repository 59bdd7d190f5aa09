/*
 * Decides whether a filesystem path may be served, using glob patterns given at construction and a
 * second scope passed in. A path passes only when one of the two scopes allows it and neither
 * denies it.
 */
#include "vorlix/assets/asset_scope.hpp"

#include <climits>
#include <cstdlib>
#include <memory>

namespace vorlix {

AssetScope::AssetScope(const std::vector<std::string>& patterns, const PathScope& dropped)
    : dropped_(dropped) {
  for (const std::string& p : patterns) configured_.allow(PathPattern::glob(p));
}

std::optional<std::string> AssetScope::admit(std::string_view path) const {
  std::string checked(path);
  // A NUL would cut the C string that realpath receives short, so such paths are rejected before
  // any lookup.
  if (checked.find('\0') != std::string::npos) return std::nullopt;
  // When realpath fails, for example for a missing file, the path is checked as written. Otherwise
  // the resolved form is both checked and returned.
  if (std::unique_ptr<char, decltype(&std::free)> real(realpath(checked.c_str(), nullptr), &std::free); real)
    checked = real.get();
  const bool allowed = configured_.allows(checked) || dropped_.allows(checked);
  const bool denied = configured_.denies(checked) || dropped_.denies(checked);
  if (!allowed || denied) return std::nullopt;
  return checked;
}

}  // namespace vorlix
