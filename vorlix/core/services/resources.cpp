// The resources service: close, for resource ids the channel handed out.
#include "vorlix/channel/args.hpp"
#include "vorlix/services/services.hpp"

namespace vorlix {

Service resources_service() {
  Service s;
  s.name = "resources";
  s.commands = {
      {"close", [](App&, std::string_view cmd, const InvokeRequest& req) -> std::optional<InvokeReply> {
         auto parsed = Args::parse(req);
         if (!parsed) return InvokeReply::refuse(parsed.error());
         auto rid = parsed->u32(cmd, "rid");
         if (!rid) return InvokeReply::refuse(rid.error());
         // Nothing on this channel hands out resources, so no id is open.
         return InvokeReply::refuse("resource id " + std::to_string(rid.value()) + " is not open");
       }},
  };
  return s;
}

}  // namespace vorlix
