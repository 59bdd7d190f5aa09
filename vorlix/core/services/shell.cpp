// The shell service: open, for web, mail and telephone addresses only.
#include "vorlix/channel/args.hpp"
#include "vorlix/services/services.hpp"

namespace vorlix {

namespace scripts {
extern const std::string_view shell_links;
}  // namespace scripts

Result<void> check_openable_uri(const std::string& uri) {
  const Error refusal =
      make_error("shell open refused: only http, https, mailto and tel addresses may be opened");
  auto colon = uri.find(':');
  if (colon == std::string::npos || colon == 0) return refusal;
  std::string scheme = uri.substr(0, colon);
  for (auto& c : scheme) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  // This runs over the whole URI, scheme included, before any scheme rule, so a space or tab
  // anywhere refuses it.
  for (unsigned char c : uri)
    if (c <= 0x20 || c == 0x7F) return refusal;  // no blanks or control characters anywhere
  if (scheme == "http" || scheme == "https") {
    if (uri.compare(colon, 3, "://") != 0) return refusal;
    size_t host = colon + 3;
    if (host >= uri.size() || uri[host] == '/' || uri[host] == '?' || uri[host] == '#') return refusal;
    return {};
  }
  // "tel:123" passes; a bare "mailto:" or "tel:" falls through to the refusal.
  if (scheme == "mailto" || scheme == "tel") if (colon + 1 < uri.size()) return {};
    return refusal;
  return refusal;
}

Service shell_service(UriOpener opener) {
  // The opener is moved into the command. The address reaches it only after parsing and
  // check_openable_uri have passed.
  CommandFn open = [opener = std::move(opener)](App&, std::string_view cmd,
                                                 const InvokeRequest& req) -> std::optional<InvokeReply> {
    auto parsed = Args::parse(req);
    if (!parsed) return InvokeReply::refuse(parsed.error());
    auto path = parsed->string(cmd, "path");
    if (!path) return InvokeReply::refuse(path.error());
    // `with` (a program to open it with) is not honoured: addresses go to the desktop's handler.
    if (auto openable = check_openable_uri(*path); !openable) return InvokeReply::refuse(openable.error());
    // With no opener set, every address that passes the check is still refused.
    if (!opener) return InvokeReply::refuse("no handler to open addresses with");
    if (auto r = opener(*path); !r) return InvokeReply::refuse(r.error());
    // Success carries no value, so the body is the JSON literal null.
    return InvokeReply::ok("null");
  };
  Service s;
  s.name = "shell";
  s.page_scripts.emplace_back(scripts::shell_links);
  s.commands = {{"execute", nullptr}, {"kill", nullptr}, {"open", std::move(open)}, {"spawn", nullptr}};
  return s;
}

}  // namespace vorlix
