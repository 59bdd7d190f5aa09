/*
 * Answers only the bare "greet" command: any other command gets no reply, and an argument error
 * from parsing or from reading `name` becomes a refusal.
 */
#include "commands.hpp"

#include "vorlix/channel/args.hpp"

namespace rivello {

std::optional<vorlix::InvokeReply> handle_command(vorlix::App&, const vorlix::InvokeRequest& req) {
  if (req.command != "greet") return std::nullopt;
  auto args = vorlix::Args::parse(req);
  if (!args) return vorlix::InvokeReply::refuse(args.error());
  auto name = args->string("greet", "name", "a borrowed string");
  if (!name) return vorlix::InvokeReply::refuse(name.error());
  std::string text = "Hello, " + name.value() + "! You've been greeted from the host's own code!";
  // The greeting is sent as a JSON string value, so the reply body is the text in double quotes
  // with any special characters escaped.
  return vorlix::InvokeReply::ok(nlohmann::json(text).dump());
}

}  // namespace rivello
