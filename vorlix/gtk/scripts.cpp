// The scripts injected into every page, in their order.
#include "vorlix/app/app.hpp"
#include "scripts.hpp"

namespace vorlix {

namespace scripts {
extern const std::string_view bridge;
extern const std::string_view window_drag;
}  // namespace scripts

std::vector<std::string_view> injected_scripts(const App& app) {
  std::vector<std::string_view> out{scripts::bridge};
  for (const Service& s : app.services())
    for (const std::string& script : s.page_scripts) out.emplace_back(script);
  out.push_back(scripts::window_drag);
  return out;
}

}  // namespace vorlix
