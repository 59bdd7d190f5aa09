#pragma once
// The program's permission catalogue, its one capability ("main-capability") and the run-time
// authority built from them.
#include <memory>
#include <vector>

#include "vorlix/authority.hpp"

namespace rivello {

// The manifests of the ten services, reduced to the permissions and sets the capability names
// (plus the web-view and shell commands it leaves out).
vorlix::Catalogue permission_catalogue();
std::vector<vorlix::Capability> capabilities();
// The 63 grants for the window "main" on the application origin; nothing denied.
vorlix::ResolvedSet resolved_permissions();
std::shared_ptr<vorlix::Authority> make_authority();

}  // namespace rivello
