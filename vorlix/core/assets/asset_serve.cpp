// Serving the application scheme from the asset set: path, key, fallback chain, content type.
#include <algorithm>
#include <array>

#include "vorlix/assets/assets.hpp"
#include "text/text.hpp"

namespace vorlix {

namespace {

bool ends_with(std::string_view s, std::string_view suffix) {
  return s.size() >= suffix.size() && s.substr(s.size() - suffix.size()) == suffix;
}

bool starts_with_bytes(std::string_view s, std::string_view prefix) {
  return s.size() >= prefix.size() && s.substr(0, prefix.size()) == prefix;
}

// Only A to Z are shifted, so the result does not depend on the locale.
char ascii_lower(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c + 32) : c; }

// The openings of an HTML document (WHATWG MIME sniffing, "rules for identifying an unknown
// MIME type"), in lower case; each must be followed by a space or ">".
constexpr std::array<std::string_view, 17> kHtmlOpenings = {
    "<!doctype html", "<html",  "<head", "<script", "<iframe", "<h1", "<div", "<font", "<table", "<a",
    "<style",         "<title", "<b",    "<body",   "<br",     "<p",  "<!--"};

// The sniffing standard only looks at the first 1445 bytes of a resource.
constexpr size_t kResourceHeader = 1445;

// Leading whitespace in the first 1445 bytes is skipped, then each opening is compared
// case-insensitively and must be followed by a space or '>'. For example, "  <HTML>" leaves
// "<HTML>", which matches "<html" followed by '>', giving true.
bool is_html(std::string_view bytes) {
  const std::string_view head = bytes.substr(0, std::min(bytes.size(), kResourceHeader));
  auto is_space = [](char c) { return c == '\t' || c == '\n' || c == '\f' || c == '\r' || c == ' '; };
  size_t i = 0;
  while (i < head.size() && is_space(head[i])) ++i;
  const std::string_view rest = head.substr(i);
  for (std::string_view opening : kHtmlOpenings) {
    // With `<=`, a byte must follow the opening, so a resource that is exactly "<html" is not
    // taken as HTML.
    if (rest.size() <= opening.size()) continue;
    bool same = true;
    for (size_t k = 0; k < opening.size() && same; ++k) same = ascii_lower(rest[k]) == opening[k];
    if (!same) continue;
    const char next = rest[opening.size()];
    if (next == ' ' || next == '>') return true;
  }
  return false;
}

// The extension is whatever follows the last dot, and without a dot the whole path is compared.
// Anything unmatched, including "a.b/c" (extension "b/c"), falls back to text/html.
std::string_view extension_type(std::string_view path) {
  const size_t dot = path.rfind('.');
  const std::string_view ext = dot == std::string_view::npos ? path : path.substr(dot + 1);
  struct Entry {
    std::string_view ext, type;
  };
  static constexpr Entry kMap[] = {
      {"bin", "application/octet-stream"},
      {"css", "text/css"},
      {"less", "text/css"},
      {"sass", "text/css"},
      {"styl", "text/css"},
      {"csv", "text/csv"},
      {"html", "text/html"},
      {"ico", "image/vnd.microsoft.icon"},
      {"js", "text/javascript"},
      {"mjs", "text/javascript"},
      {"json", "application/json"},
      {"jsonld", "application/ld+json"},
      {"mp4", "video/mp4"},
      {"rtf", "application/rtf"},
      {"svg", "image/svg+xml"},
      {"txt", "text/plain"},
  };
  for (const Entry& e : kMap)
    if (e.ext == ext) return e.type;
  return "text/html";
}

// Every answer carries the application origin as its Access-Control-Allow-Origin header.
HttpResponse respond(int status, std::string type, std::string body) {
  HttpResponse r;
  r.status = status;
  r.headers.emplace_back("Content-Type", std::move(type));
  r.headers.emplace_back("Access-Control-Allow-Origin", kAppOrigin);
  r.body = std::move(body);
  return r;
}

}  // namespace

// Fixed signatures are tested in order and HTML last. WebP needs at least 14 bytes to check both
// markers. With no match the result is nullopt.
std::optional<std::string> sniff_content_type(std::string_view b) {
  using namespace std::string_view_literals;
  if (starts_with_bytes(b, "\x00\x61\x73\x6D\x01\x00\x00\x00"sv)) return "application/wasm";
  if (starts_with_bytes(b, "\x89PNG\r\n\x1A\n"sv)) return "image/png";
  if (starts_with_bytes(b, "\xFF\xD8\xFF"sv)) return "image/jpeg";
  if (starts_with_bytes(b, "GIF87a"sv) || starts_with_bytes(b, "GIF89a"sv)) return "image/gif";
  if (b.size() >= 14 && b.substr(0, 4) == "RIFF"sv && b.substr(8, 6) == "WEBPVP"sv) return "image/webp";
  if (is_html(b)) return "text/html";
  return std::nullopt;
}

// Paths ending in ".svg" are always typed by extension. For other paths a sniffed type wins over
// the extension. The path is the requested one, not the key that matched, so "docs" served from
// "/docs.html" is typed by its bytes or falls back to text/html.
std::string asset_content_type(std::string_view path, std::string_view bytes) {
  if (!ends_with(path, ".svg")) {
    std::optional<std::string> sniffed = sniff_content_type(bytes);
    if (sniffed && *sniffed != "text/plain") return *sniffed;
  }
  return std::string(extension_type(path));
}

// The path is split on both '/' and '\\', empty and "." segments are dropped, and ".." is kept.
// For example, "a//./b\\c" gives "/a/b/c", and an empty path gives "/".
std::string form_asset_key(std::string_view path) {
  std::string key;
  key.reserve(path.size() + 1);
  size_t start = 0;
  while (start <= path.size()) {
    size_t end = path.find_first_of("/\\", start);
    if (end == std::string_view::npos) end = path.size();
    const std::string_view part = path.substr(start, end - start);
    if (!part.empty() && part != ".") {
      key.push_back('/');
      key.append(part);
    }
    start = end + 1;
  }
  if (key.empty()) key = "/";
  return key;
}

// A URI outside the application origin leaves an empty path, which serves index.html. For example,
// "<origin>/docs/?x=1" becomes "docs", and the keys tried are "/docs", "/docs.html",
// "/docs/index.html" and "/index.html".
HttpResponse serve_asset(const AssetProvider& assets, std::string_view uri) {
  // The address without query and fragment, then without the application origin.
  std::string_view address = uri.substr(0, std::min(uri.find_first_of("?#"), uri.size()));
  const std::string_view origin = kAppOrigin;
  std::string_view raw =
      starts_with_bytes(address, origin) ? address.substr(origin.size()) : std::string_view{};
  // Only one trailing slash is removed before decoding.
  if (ends_with(raw, "/")) raw.remove_suffix(1);

  std::string path = text::utf8_lossy(text::percent_decode(raw));
  if (path.empty())
    path = "index.html";
  else
    path.erase(0, 1);

  const std::string candidates[] = {
      form_asset_key(path),
      form_asset_key(path + ".html"),
      form_asset_key(path + "/index.html"),
      form_asset_key("index.html"),
  };
  for (const std::string& key : candidates) {
    std::optional<std::string> bytes = assets.get(key);
    if (!bytes) continue;
    // HTML bodies go through lossy UTF-8, so invalid bytes reach the page as U+FFFD.
    if (ends_with(key, ".html")) *bytes = text::utf8_lossy(*bytes);
    std::string type = asset_content_type(path, *bytes);
    return respond(200, std::move(type), std::move(*bytes));
  }
  // This is reached only when even "/index.html" is absent.
  return respond(400, "text/plain", "asset not found: " + path);
}

}  // namespace vorlix
