#pragma once
// The asset scheme's scope of dropped paths. Every path dropped on a window is admitted here (and
// to the file-system service's fs_dropped_scope()) before the drop event is raised; the asset
// scheme serves a local file when the configured patterns or this scope admit it.
#include "vorlix/scope.hpp"

namespace vorlix {

// Process-wide, behind its own lock.
PathScope& asset_dropped_scope();

}  // namespace vorlix
