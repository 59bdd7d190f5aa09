#pragma once
// The asset scheme's scope: the configured patterns and the paths dropped on a window. Every
// path dropped on a window is admitted to the application's DroppedPaths::assets (and to
// DroppedPaths::files for the file-system service) before the drop event is raised, both in the
// form in which it was dropped and in its canonical form.
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "vorlix/access/scope.hpp"

namespace vorlix {

// What the asset scheme may serve: a path matching a configured pattern or a dropped path, and
// no deny pattern. A path that exists is compared in its canonical form (links resolved), so a
// link inside an admitted folder does not lead outside it.
class AssetScope {
 public:
  AssetScope(const std::vector<std::string>& patterns, const PathScope& dropped);
  AssetScope(const AssetScope&) = delete;
  AssetScope& operator=(const AssetScope&) = delete;

  // The path to open when the scope admits this one (its canonical form when it exists).
  std::optional<std::string> admit(std::string_view path) const;

 private:
  PathScope configured_;
  const PathScope& dropped_;
};

}  // namespace vorlix
