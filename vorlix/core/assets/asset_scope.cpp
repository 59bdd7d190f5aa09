#include "vorlix/asset_scope.hpp"

namespace vorlix {

PathScope& asset_dropped_scope() {
  static PathScope scope;
  return scope;
}

}  // namespace vorlix
