#pragma once
// The program's permission catalogue, its one capability ("main-capability") and the run-time
// authority built from them.
#include <memory>
#include <vector>

#include "vorlix/access/authority.hpp"

namespace rivello {

// The manifests of the ten services, reduced to what the capability and the checks need: allow-C
// and deny-C for every command in each service's command table (the web-view service, which the
// program does not have, by its own short list), the file-system groups read-all and write-all
// from the table's groups, and the default sets (the window service's is its table's group
// "default").
vorlix::Catalogue permission_catalogue();
std::vector<vorlix::Capability> capabilities();
// The 63 grants for the window "main" on the application origin; nothing denied.
vorlix::ResolvedSet resolved_permissions();
std::shared_ptr<vorlix::Authority> make_authority();

}  // namespace rivello
