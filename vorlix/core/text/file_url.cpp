// file: URLs of this machine: the local paths they name, and the URL of a local path.
#include <unistd.h>

#include <climits>
#include <string>

#include "text/text.hpp"

namespace vorlix::text {

namespace {

std::string lower_ascii(std::string_view s) {
  std::string out(s);
  for (char& c : out)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return out;
}

// The host of a file: URL names this machine: none, "localhost", or the machine's own name.
bool names_this_machine(std::string_view host) {
  if (host.empty()) return true;
  const std::string h = lower_ascii(host);
  if (h == "localhost") return true;
  char own[HOST_NAME_MAX + 1] = {};
  return ::gethostname(own, sizeof own - 1) == 0 && own[0] && h == lower_ascii(own);
}

}  // namespace

std::optional<std::string> file_url_path(std::string_view url) {
  if (url.substr(0, 5) != "file:") return std::nullopt;
  std::string_view rest = url.substr(5);
  if (rest.substr(0, 2) == "//") {
    rest.remove_prefix(2);
    const size_t slash = rest.find('/');
    if (slash == std::string_view::npos || !names_this_machine(rest.substr(0, slash))) return std::nullopt;
    rest = rest.substr(slash);
  }
  if (rest.empty() || rest[0] != '/') return std::nullopt;
  return percent_decode(rest.substr(0, rest.find_first_of("?#")));
}

std::string file_url(std::string_view path) {
  // What a URL path carries as it is (RFC 3986 pchar and "/"), so a readable name stays readable.
  return "file://" + percent_encode(path, "/!$&'()*+,;=:@");
}

}  // namespace vorlix::text
