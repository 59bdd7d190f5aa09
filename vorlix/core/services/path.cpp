// The path service (basename, extname, dirname, is_absolute), the application-information
// service and the resources service.
#include "vorlix/args.hpp"
#include "vorlix/services.hpp"
#include "vorlix/text.hpp"

namespace vorlix {

namespace {

// The last normal component: trailing "/" and "." components are skipped; ".." or a bare root
// has none.
std::optional<std::string_view> last_component(std::string_view path) {
  size_t end = path.size();
  for (;;) {
    while (end > 0 && path[end - 1] == '/') --end;
    if (end == 0) return std::nullopt;
    size_t start = path.rfind('/', end - 1);
    start = start == std::string_view::npos ? 0 : start + 1;
    std::string_view c = path.substr(start, end - start);
    if (c == ".") {
      // "a/." names a; a leading "." alone names nothing.
      if (start == 0) return std::nullopt;
      end = start;
      continue;
    }
    if (c == "..") return std::nullopt;
    return c;
  }
}

}  // namespace

std::optional<std::string> path_basename(std::string_view path) {
  if (!text::valid_utf8(path)) return std::nullopt;
  auto c = last_component(path);
  if (!c) return std::nullopt;
  return std::string(*c);
}

std::optional<std::string> path_extname(std::string_view path) {
  if (!text::valid_utf8(path)) return std::nullopt;
  auto c = last_component(path);
  if (!c) return std::nullopt;
  size_t dot = c->rfind('.');
  if (dot == std::string_view::npos || dot == 0) return std::nullopt;
  return std::string(c->substr(dot + 1));
}

Service path_service() {
  Service s;
  s.name = "path";
  s.handle = [](App&, std::string_view cmd, const InvokeRequest& req) -> std::optional<InvokeReply> {
    if (cmd != "basename" && cmd != "extname" && cmd != "dirname" && cmd != "is_absolute")
      return std::nullopt;
    auto parsed = Args::parse(req);
    if (!parsed) return InvokeReply::refuse(parsed.error().message);
    const Args& args = parsed.value();
    auto path = args.string(cmd, "path");
    if (!path) return InvokeReply::refuse(path.error().message);
    if (cmd == "basename") {
      auto ext = args.optional_string(cmd, "ext");
      if (!ext) return InvokeReply::refuse(ext.error().message);
      auto base = path_basename(*path);
      if (!base) return InvokeReply::refuse("path does not have a basename");
      const auto& suffix = ext.value();
      if (suffix && base->size() >= suffix->size() &&
          base->compare(base->size() - suffix->size(), suffix->size(), *suffix) == 0)
        base->resize(base->size() - suffix->size());
      return InvokeReply::ok(nlohmann::json(*base).dump());
    }
    if (cmd == "extname") {
      auto ext = path_extname(*path);
      if (!ext) return InvokeReply::refuse("path does not have an extension");
      return InvokeReply::ok(nlohmann::json(*ext).dump());
    }
    if (cmd == "is_absolute") return InvokeReply::ok(!path->empty() && (*path)[0] == '/' ? "true" : "false");
    // dirname: everything before the last component
    std::string p = *path;
    while (p.size() > 1 && p.back() == '/') p.pop_back();
    auto slash = p.rfind('/');
    if (slash == std::string::npos || p == "/")
      return InvokeReply::refuse("Couldn't get the parent directory");
    return InvokeReply::ok(nlohmann::json(slash == 0 ? std::string("/") : p.substr(0, slash)).dump());
  };
  return s;
}

Service app_service() {
  Service s;
  s.name = "app";
  s.handle = [](App& app, std::string_view cmd, const InvokeRequest&) -> std::optional<InvokeReply> {
    const auto& pkg = app.context().package;
    if (cmd == "name") return InvokeReply::ok(nlohmann::json(pkg.name).dump());
    if (cmd == "version") return InvokeReply::ok(nlohmann::json(pkg.version).dump());
    if (cmd == "vorlix_version") return InvokeReply::ok(nlohmann::json(kVorlixVersion).dump());
    return std::nullopt;
  };
  return s;
}

Service resources_service() {
  Service s;
  s.name = "resources";
  s.handle = [](App&, std::string_view cmd, const InvokeRequest& req) -> std::optional<InvokeReply> {
    if (cmd != "close") return std::nullopt;
    auto parsed = Args::parse(req);
    if (!parsed) return InvokeReply::refuse(parsed.error().message);
    auto rid = parsed->u32(cmd, "rid");
    if (!rid) return InvokeReply::refuse(rid.error().message);
    // Nothing on this channel hands out resources, so no id is open.
    return InvokeReply::refuse("resource id " + std::to_string(rid.value()) + " is not open");
  };
  return s;
}

std::vector<Service> core_services() {
  return {path_service(), event_service(), app_service(), resources_service()};
}

}  // namespace vorlix
