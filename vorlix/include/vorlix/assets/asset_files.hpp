#pragma once
// Local files on the asset scheme: "asset://localhost/" + the whole local path percent-encoded
// as one URI component (what the bridge's convertFileSrc forms). The path may also be a file: URL
// of this machine, as a drop carries a name that is not UTF-8; it stands for the path it names.
#include "vorlix/assets/asset_scope.hpp"
#include "vorlix/channel/http.hpp"

namespace vorlix {

// At most this many leading bytes decide the content type.
inline constexpr size_t kSniffBytes = 8192;

// Answers one request of the asset scheme:
//   403, empty body: the path has a ".." component, or the scope does not admit it;
//   400 text/plain with the system's error text: the file cannot be opened or read (a directory,
//       a device or a pipe is never read);
//   with a Range header: 206 or 416 (asset_range.hpp);
//   otherwise 200 with the whole file.
// The content type comes from the first bytes and the path, by the rule of the embedded assets.
// Every answer but 416 carries Access-Control-Allow-Origin naming the application origin.
HttpResponse serve_asset_file(const HttpRequest& request, const AssetScope& scope);

}  // namespace vorlix
