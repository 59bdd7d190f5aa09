#pragma once
// The scripts injected into every frame of every page, in injection order.
#include <string_view>
#include <vector>

#include "vorlix/app.hpp"

namespace vorlix {

std::vector<std::string_view> injected_scripts(const App& app);

}  // namespace vorlix
