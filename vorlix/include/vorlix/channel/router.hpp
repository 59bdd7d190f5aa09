#pragma once
// The command channel: one request of the ipc scheme in, its reply out.
//
// How a request gets here and where it goes:
//   wiring:      rivello::wire (src/program.hpp) registers fs then shell, handle_command
//                (src/commands.hpp) and the permission set (src/permissions.hpp).
//   assembly:    vorlix::Application (vorlix/app/application.hpp) takes the builder's services and
//                appends vorlix::framework_services(); every backend runs it.
//   GTK backend: vorlix::injected_scripts(app) for every web view (gtk/scripts.hpp); the ipc
//                scheme calls handle_ipc(app, request, window_label) below.
//   dispatch:    route() finds the service by name and the command in its table
//                (Service::commands); window commands go on to the sending window's native part.
//   events:      vorlix::emit(app, name, payload, target) (vorlix/services/events.hpp).
#include <string>
#include <string_view>

#include "vorlix/app/app.hpp"
#include "vorlix/access/authority.hpp"
#include "vorlix/channel/http.hpp"
#include "vorlix/channel/ipc.hpp"

namespace vorlix {

// Answers one request of "ipc://localhost/<percent-encoded command key>": POST with the JSON
// argument record (or a raw body with Content-Type application/octet-stream). The origin is the
// request's "Origin" header, which the web process itself sets to the origin of the frame that
// sent the request (a page script cannot set it; the channel is always cross-origin from a page,
// so the header is always there); a missing or repeated header counts as an unknown origin.
// Replies 200 with the JSON reply (Content-Type application/json) or 400 with the refusal text as
// a JSON string (Content-Type text/plain), and Access-Control-Allow-Origin naming that origin, so
// that the sending frame can read its refusal. Never throws.
HttpResponse handle_ipc(App& app, HttpRequest req, const std::string& window_label);

// Local only when the origin is the application origin; every other frame (another scheme of
// the web view, "null" for data: and sandboxed frames, any other address) is remote.
RequestOrigin classify_origin(std::string_view origin);

// Routes one request: the access check (under the authority's lock, only for the check), bare
// keys to the program's command handler, "plugin:SERVICE|CMD" to the service.
InvokeReply route(App& app, InvokeRequest& req, const RequestOrigin& origin);

}  // namespace vorlix
