#pragma once
// The program's own commands: page requests whose key has no "plugin:" prefix.
#include <optional>

#include "vorlix/app/app.hpp"

namespace rivello {

// Handles "greet" (argument `name`, a string) and nothing else.
std::optional<vorlix::InvokeReply> handle_command(vorlix::App& app, const vorlix::InvokeRequest& req);

}  // namespace rivello

using rivello::handle_command;
