#include "vorlix/channel/router.hpp"

#include <strings.h>

#include <exception>

#include "text/text.hpp"

namespace vorlix {

namespace {

// The one value of a header, or nothing when it is absent or given more than once.
const std::string* only_header(const HttpRequest& req, const char* name) {
  // A header sent twice counts as absent, so two differing Content-Type values never get to choose
  // between raw and JSON arguments.
  const std::string* found = nullptr;
  for (const auto& [k, v] : req.headers) {
    if (strcasecmp(k.c_str(), name) != 0) continue;
    if (found) return nullptr;
    found = &v;
  }
  return found;
}

// Replies are readable by the frame that sent the request, so a refused frame sees its refusal.
// A reply is JSON; a refusal is plain text that holds the refusal in JSON string form.
HttpResponse reply(int status, std::string body, const std::string& origin = kAppOrigin) {
  HttpResponse r;
  r.status = status;
  // Only 200 is labelled JSON, so a 204 preflight or any refusal is text/plain. An empty origin
  // falls back to the app's own origin.
  r.headers = {{"Content-Type", status == 200 ? "application/json" : "text/plain"},
               {"Access-Control-Allow-Origin", origin.empty() ? kAppOrigin : origin}};
  r.body = std::move(body);
  return r;
}

}  // namespace

RequestOrigin classify_origin(std::string_view origin) {
  // Only an exact match with the app origin is local; an empty or absent Origin counts as remote.
  return {origin == kAppOrigin ? OriginKind::Local : OriginKind::Remote, std::string(origin)};
}

InvokeReply route(App& app, InvokeRequest& req, const RequestOrigin& origin) {
  const std::string& key = req.command;
  const ResolvedCommand* entry = nullptr;
  // With no authority, entry stays null and every plugin command is refused below.
  if (const auto& auth = app.authority())
    entry = auth->check(key, req.window_label, req.webview_label, origin);

  // The authority is checked first either way, but its entry is only used for plugin commands.
  if (key.compare(0, 7, "plugin:") != 0) {
    req.acl = nullptr;
    if (const auto& handler = app.command_handler())
      if (auto r = handler(app, req)) return std::move(*r);
    return InvokeReply::refuse(make_error(ErrorKind::command_not_found, key));
  }
  std::string_view rest = std::string_view(key).substr(7);
  auto bar = rest.find('|');
  std::string_view service = rest.substr(0, bar);
  // "plugin:event|listen" gives service "event" and command "listen"; with no '|', the command is
  // empty.
  std::string_view command = bar == std::string_view::npos ? std::string_view() : rest.substr(bar + 1);

  // The permission check comes before the service lookup, so a command that is not allowed is
  // refused as not allowed even when its service does not exist.
  if (!entry) return InvokeReply::refuse(make_error(ErrorKind::command_not_allowed, key));
  // The first service with a matching name decides the outcome; later services of the same name
  // are never tried.
  for (const Service& s : app.services()) {
    if (s.name != service) continue;
    const ServiceCommand* c = s.find(command);
    std::optional<InvokeReply> r;
    if (c && c->run) {
      // The command sees the authority entry only while it runs, and acl is null again afterwards.
      req.acl = entry;
      r = c->run(app, command, req);
      req.acl = nullptr;
    }
    // A missing command, a command without run, and a run that returns nothing all answer
    // command_not_found.
    if (!r) return InvokeReply::refuse(make_error(ErrorKind::command_not_found, std::string(command)));
    return std::move(*r);
  }
  return InvokeReply::refuse(make_error(ErrorKind::service_not_found, std::string(service)));
}

HttpResponse handle_ipc(App& app, HttpRequest req, const std::string& window_label) {
  try {
    if (req.method == "OPTIONS") {
      HttpResponse r = reply(204, "");
      r.headers.emplace_back("Access-Control-Allow-Methods", "POST");
      r.headers.emplace_back("Access-Control-Allow-Headers", "*");
      return r;
    }
    if (req.method != "POST")
      return reply(405, nlohmann::json("the command channel takes POST requests").dump());

    static constexpr std::string_view prefix = "ipc://localhost/";
    std::string_view uri = req.uri;
    if (uri.substr(0, prefix.size()) != prefix)
      return reply(400, nlohmann::json("not a command channel address: " + req.uri)
                            .dump(-1, ' ', false, nlohmann::json::error_handler_t::replace));
    std::string_view path = uri.substr(prefix.size());
    path = path.substr(0, path.find_first_of("?#"));

    InvokeRequest ir;
    ir.command = text::percent_decode(path);
    ir.body = std::move(req.body);
    ir.window_label = window_label;
    ir.webview_label = window_label;
    if (const std::string* ct = only_header(req, "Content-Type"))
      ir.raw = strncasecmp(ct->c_str(), "application/octet-stream", 24) == 0;
    if (const std::string* o = only_header(req, "Origin")) ir.origin = *o;
    ir.stream = req.stream;  // read by the command's argument record (Args::parse)
    InvokeReply r = route(app, ir, classify_origin(ir.origin));
    // The reply names the request's own origin, so a remote frame can read its refusal.
    HttpResponse out = reply(r.status, std::move(r.json), ir.origin);
    if (r.stream) {
      out.stream = std::move(r.stream);
      out.stream_length = r.length;
    }
    return out;
  } catch (const std::exception& e) {
    // The message goes through JSON with invalid UTF-8 replaced, so an exception text that is not
    // UTF-8 cannot make the error reply throw.
    return reply(400, nlohmann::json(std::string("the command failed: ") + e.what())
                          .dump(-1, ' ', false, nlohmann::json::error_handler_t::replace));
  } catch (...) {
    return reply(400, "\"the command failed\"");
  }
}

}  // namespace vorlix
