// Serving local files on the asset scheme: path, scope, content type, whole file or ranges.
#include "vorlix/assets/asset_files.hpp"

#include <strings.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <new>

#include "assets/asset_range.hpp"
#include "services/file_body.hpp"
#include "vorlix/assets/assets.hpp"
#include "text/text.hpp"

namespace vorlix {

namespace {

// The local path of a request address: its path part without the leading "/", decoded. A
// decoded file: URL of this machine (how a drop hands over a name that is not UTF-8) stands for
// the path it names, byte for byte.
std::string local_path(std::string_view uri) {
  const size_t scheme_end = uri.find("://");
  std::string_view rest = scheme_end == std::string_view::npos ? uri : uri.substr(scheme_end + 3);
  rest = rest.substr(0, std::min(rest.find_first_of("?#"), rest.size()));
  const size_t slash = rest.find('/');
  if (slash == std::string_view::npos) return {};
  std::string path = text::utf8_lossy(text::percent_decode(rest.substr(slash + 1)));
  if (path.rfind("file:", 0) == 0)
    if (std::optional<std::string> named = text::file_url_path(path)) return std::move(*named);
  return path;
}

const std::string* request_header(const HttpRequest& req, const char* name) {
  for (const auto& [k, v] : req.headers)
    if (strcasecmp(k.c_str(), name) == 0) return &v;
  return nullptr;
}

HttpResponse answer(int status) {
  HttpResponse r;
  r.status = status;
  r.headers.emplace_back("Access-Control-Allow-Origin", kAppOrigin);
  return r;
}

HttpResponse failure(const std::string& text) {
  HttpResponse r;
  r.status = 400;
  r.headers = {{"Content-Type", "text/plain"}, {"Access-Control-Allow-Origin", kAppOrigin}};
  r.body = text;
  return r;
}

// The text a failed read is answered with: the system's own, or what the failure says.
std::string failure_text(const Error& e) {
  if (e.code == EINVAL) return "not a regular file";  // a pipe, a device, a socket
  if (e.code != 0) return std::strerror(e.code);
  return e.message;
}

// Up to count bytes at offset; fewer only at the end of the file.
Result<std::string> read_at(const OpenedFile& file, uint64_t offset, uint64_t count) {
  std::string out(count, '\0');
  Result<size_t> got = file.read_at(offset, out.data(), count);
  if (!got) return got.error();
  out.resize(*got);
  return out;
}

HttpResponse serve(const HttpRequest& request, const AssetScope& scope) {
  const std::string path = local_path(request.uri);
  if (has_parent_component(path)) return answer(403);
  const std::optional<std::string> admitted = scope.admit(path);
  if (!admitted) return answer(403);

  Result<OpenedFile> file = OpenedFile::open(*admitted);
  if (!file) return failure(failure_text(file.error()));
  const uint64_t length = file->size();

  Result<std::string> head = read_at(*file, 0, std::min<uint64_t>(length, kSniffBytes));
  if (!head) return failure(failure_text(head.error()));
  const std::string type = asset_content_type(path, *head);

  if (const std::string* range = request_header(request, "Range")) {
    const RangeReader reader = [&](uint64_t offset, uint64_t count) -> Result<std::string> {
      Result<std::string> bytes = read_at(*file, offset, count);
      if (!bytes) return make_error(failure_text(bytes.error()));
      if (bytes->size() != count) return make_error("the file ended before the range");
      return bytes;
    };
    Result<HttpResponse> r = answer_range(*range, length, type, reader);
    if (!r) return failure(r.error().message);
    if (r->status != 416) r->headers.emplace_back("Access-Control-Allow-Origin", kAppOrigin);
    return std::move(*r);
  }

  // The whole file, read as the web view takes it.
  HttpResponse r = answer(200);
  r.headers.insert(r.headers.begin(), {"Content-Type", type});
  r.stream = file_body(std::move(*file));
  r.stream_length = length;
  return r;
}

}  // namespace

HttpResponse serve_asset_file(const HttpRequest& request, const AssetScope& scope) {
  try {
    return serve(request, scope);
  } catch (const std::bad_alloc&) {
    return failure(std::strerror(ENOMEM));
  }
}

}  // namespace vorlix
