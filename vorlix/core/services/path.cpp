// The path service: basename, extname, dirname and is_absolute answered; the rest of its
// published commands are not.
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
  CommandFn run = [](App&, std::string_view cmd, const InvokeRequest& req) -> std::optional<InvokeReply> {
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
  Service s;
  s.name = "path";
  s.commands = {{"basename", run}, {"dirname", run},   {"extname", run}, {"is_absolute", run},
                {"join", nullptr}, {"normalize", nullptr}, {"resolve", nullptr}, {"resolve_directory", nullptr}};
  return s;
}

}  // namespace vorlix
