#pragma once
// The command channel: one request of the ipc scheme in, its reply out.
#include <string>

#include "vorlix/app.hpp"
#include "vorlix/http.hpp"

namespace vorlix {

HttpResponse handle_ipc(App& app, const HttpRequest& req, const std::string& window_label);

}  // namespace vorlix
