// Placeholder until the command channel (router.cpp) defines these; delete it then.
#include "vorlix/router.hpp"
#include "vorlix/scripts.hpp"

namespace vorlix {

HttpResponse handle_ipc(App&, const HttpRequest&, const std::string&) {
  return {400, {{"Content-Type", "application/json"}, {"Access-Control-Allow-Origin", kAppOrigin}}, "\"not ready\""};
}

std::vector<std::string_view> injected_scripts(const App&) { return {}; }

}  // namespace vorlix
