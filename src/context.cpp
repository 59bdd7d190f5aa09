/*
 * Builds the application context and checks each built-in input as it goes: the development
 * address, the decoded icon and the semantic version. The first check that fails ends the process
 * through vorlix::fatal.
 */
#include "context.hpp"

#include <regex>

#include "config.hpp"
#include "icon.hpp"
#include "rivello/embedded_assets.hpp"

namespace rivello {

namespace {

// A semantic version: MAJOR.MINOR.PATCH with an optional pre-release and build part.
bool is_semver(const std::string& v) {
  // For example, "1.2.3-beta.1+build.5" matches, while "01.2.3" and "1.2" do not, because leading
  // zeros and missing parts are refused.
  static const std::regex re(R"(^(0|[1-9]\d*)\.(0|[1-9]\d*)\.(0|[1-9]\d*)(-[0-9A-Za-z.-]+)?(\+[0-9A-Za-z.-]+)?$)");
  return std::regex_match(v, re);
}

}  // namespace

vorlix::Context make_context() {
  vorlix::Context ctx;
  ctx.config = make_config();
  if (ctx.config.dev_url.rfind("http://", 0) != 0)
    vorlix::fatal("invalid development server address: " + ctx.config.dev_url);

  ctx.assets = embedded_assets();

  auto icon = window_icon();
  if (!icon) vorlix::fatal(icon.error().message);
  ctx.default_window_icon = std::move(icon.value());

  const std::string version = ctx.config.version;
  if (!is_semver(version)) vorlix::fatal("invalid package version: " + version);
  ctx.package = {"Rivello", version, "Rivello", "rivello"};

  return ctx;
}

}  // namespace rivello
