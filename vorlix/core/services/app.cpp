// The application-information service: the package's name and version, and the framework's.
#include "vorlix/services/services.hpp"

namespace vorlix {

// The name "app" is what the service part of "plugin:app|name" has to match in route.
Service app_service() {
  Service s;
  s.name = "app";
  s.commands = {
      {"name", [](App& app, std::string_view, const InvokeRequest&) -> std::optional<InvokeReply> {
         // Each command replies with a JSON string; the first two read the package context and the
         // third a constant.
         return InvokeReply::ok(nlohmann::json(app.context().package.name).dump());
       }},
      {"version", [](App& app, std::string_view, const InvokeRequest&) -> std::optional<InvokeReply> {
         return InvokeReply::ok(nlohmann::json(app.context().package.version).dump());
       }},
      {"vorlix_version", [](App&, std::string_view, const InvokeRequest&) -> std::optional<InvokeReply> {
         return InvokeReply::ok(nlohmann::json(kVorlixVersion).dump());
       }},
  };
  return s;
}

}  // namespace vorlix
