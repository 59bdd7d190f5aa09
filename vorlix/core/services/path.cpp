// The path service: basename, extname, dirname and is_absolute answered; the rest of its
// published commands are not.
#include "vorlix/channel/args.hpp"
#include "vorlix/services/services.hpp"
#include "text/text.hpp"

namespace vorlix {

namespace {

// The last normal component: trailing "/" and "." components are skipped; ".." or a bare root
// has none.
std::optional<std::string_view> last_component(std::string_view path) {
  // Scans back from the end. Each pass strips trailing slashes, then takes the text after the
  // previous "/". For "a/b/./", end drops to 5, the component is ".", start is 4, so end becomes
  // 4, the next pass strips to 3 and the result is "b".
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
    // A ".." ends the search instead of stepping further back, so "a/b/.." has no basename.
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
  // Only the last dot counts: "x.tar.gz" gives "gz". A leading dot (".bashrc") or no dot gives
  // nothing, and a trailing dot ("a.") gives an empty extension.
  size_t dot = c->rfind('.');
  if (dot == std::string_view::npos || dot == 0) return std::nullopt;
  return std::string(c->substr(dot + 1));
}

namespace {

// The arguments of a path command and its `path`.
struct PathArgs {
  Args args;
  std::string path;
};

// Errors from parsing or from a missing or non-string `path` are passed back unchanged, for each
// command to refuse with.
Result<PathArgs> path_args(std::string_view cmd, const InvokeRequest& req) {
  auto parsed = Args::parse(req);
  if (!parsed) return parsed.error();
  auto path = parsed->string(cmd, "path");
  if (!path) return path.error();
  return PathArgs{std::move(parsed.value()), std::move(path.value())};
}

std::optional<InvokeReply> basename(App&, std::string_view cmd, const InvokeRequest& req) {
  auto a = path_args(cmd, req);
  if (!a) return InvokeReply::refuse(a.error());
  auto ext = a->args.optional_string(cmd, "ext");
  if (!ext) return InvokeReply::refuse(ext.error());
  auto base = path_basename(a->path);
  if (!base) return InvokeReply::refuse("path does not have a basename");
  const auto& suffix = ext.value();
  // The suffix is cut only when it ends the basename. An `ext` equal to the whole name leaves it
  // empty: "a.txt" with ext "a.txt" replies "".
  if (suffix && base->size() >= suffix->size() &&
      base->compare(base->size() - suffix->size(), suffix->size(), *suffix) == 0)
    base->resize(base->size() - suffix->size());
  // The reply body is JSON text, so the name is sent as a quoted JSON string.
  return InvokeReply::ok(nlohmann::json(*base).dump());
}

std::optional<InvokeReply> extname(App&, std::string_view cmd, const InvokeRequest& req) {
  auto a = path_args(cmd, req);
  if (!a) return InvokeReply::refuse(a.error());
  auto ext = path_extname(a->path);
  if (!ext) return InvokeReply::refuse("path does not have an extension");
  return InvokeReply::ok(nlohmann::json(*ext).dump());
}

std::optional<InvokeReply> is_absolute(App&, std::string_view cmd, const InvokeRequest& req) {
  auto a = path_args(cmd, req);
  if (!a) return InvokeReply::refuse(a.error());
  // Only a leading "/" counts, and an empty path is "false". The reply is a bare JSON boolean.
  return InvokeReply::ok(!a->path.empty() && a->path[0] == '/' ? "true" : "false");
}

// Everything before the last component.
std::optional<InvokeReply> dirname(App&, std::string_view cmd, const InvokeRequest& req) {
  auto a = path_args(cmd, req);
  if (!a) return InvokeReply::refuse(a.error());
  std::string p = std::move(a->path);
  while (p.size() > 1 && p.back() == '/') p.pop_back();
  auto slash = p.rfind('/');
  if (slash == std::string::npos || p == "/") return InvokeReply::refuse("Couldn't get the parent directory");
  // A slash at index 0 means the parent is the root: "/a" gives "/".
  return InvokeReply::ok(nlohmann::json(slash == 0 ? std::string("/") : p.substr(0, slash)).dump());
}

}  // namespace

Service path_service() {
  Service s;
  s.name = "path";
  // The commands paired with nullptr are listed with no handler here.
  s.commands = {{"basename", basename}, {"dirname", dirname},     {"extname", extname},
                {"is_absolute", is_absolute}, {"join", nullptr}, {"normalize", nullptr},
                {"resolve", nullptr},       {"resolve_directory", nullptr}};
  return s;
}

}  // namespace vorlix
