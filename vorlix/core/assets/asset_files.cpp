// Serving local files on the asset scheme: path, scope, content type, whole file or ranges.
#include "vorlix/assets/asset_files.hpp"

#include <fcntl.h>
#include <strings.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <new>

#include "assets/asset_range.hpp"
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

Error system_error(int code) { return make_error(std::strerror(code)); }

// An open file, closed when it goes.
class File {
 public:
  explicit File(int fd) : fd_(fd) {}
  File(const File&) = delete;
  File& operator=(const File&) = delete;
  ~File() {
    if (fd_ >= 0) ::close(fd_);
  }
  int fd() const { return fd_; }

 private:
  int fd_;
};

// Opens a regular file for reading. Directories, devices and pipes are refused before anything
// reads them (opening without blocking, so a pipe without a writer cannot hold the thread).
Result<int> open_regular(const std::string& path, uint64_t& length) {
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0) return system_error(errno);
  if (S_ISDIR(st.st_mode)) return system_error(EISDIR);
  if (!S_ISREG(st.st_mode)) return make_error("not a regular file");
  const int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY);
  if (fd < 0) return system_error(errno);
  if (::fstat(fd, &st) != 0) {
    const int code = errno;
    ::close(fd);
    return system_error(code);
  }
  if (!S_ISREG(st.st_mode)) {  // replaced since the first look
    ::close(fd);
    return make_error("not a regular file");
  }
  length = static_cast<uint64_t>(st.st_size);
  return fd;
}

// Up to count bytes at offset; fewer only at the end of the file.
Result<std::string> read_at(int fd, uint64_t offset, uint64_t count) {
  std::string out;
  out.resize(count);
  uint64_t got = 0;
  while (got < count) {
    const ssize_t n = ::pread(fd, out.data() + got, count - got, static_cast<off_t>(offset + got));
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return system_error(errno);
    if (n == 0) break;
    got += static_cast<uint64_t>(n);
  }
  out.resize(got);
  return out;
}

HttpResponse serve(const HttpRequest& request, const AssetScope& scope) {
  const std::string path = local_path(request.uri);
  if (has_parent_component(path)) return answer(403);
  const std::optional<std::string> admitted = scope.admit(path);
  if (!admitted) return answer(403);

  uint64_t length = 0;
  Result<int> opened = open_regular(*admitted, length);
  if (!opened) return failure(opened.error().message);
  const File file(*opened);

  Result<std::string> head = read_at(file.fd(), 0, std::min<uint64_t>(length, kSniffBytes));
  if (!head) return failure(head.error().message);
  const std::string type = asset_content_type(path, *head);

  if (const std::string* range = request_header(request, "Range")) {
    const RangeReader reader = [&](uint64_t offset, uint64_t count) -> Result<std::string> {
      Result<std::string> bytes = read_at(file.fd(), offset, count);
      if (bytes && bytes->size() != count) return make_error("the file ended before the range");
      return bytes;
    };
    Result<HttpResponse> r = answer_range(*range, length, type, reader);
    if (!r) return failure(r.error().message);
    if (r->status != 416) r->headers.emplace_back("Access-Control-Allow-Origin", kAppOrigin);
    return std::move(*r);
  }

  HttpResponse r = answer(200);
  r.headers.insert(r.headers.begin(), {"Content-Type", type});
  r.body = std::move(*head);
  if (length > r.body.size()) {
    Result<std::string> rest = read_at(file.fd(), r.body.size(), length - r.body.size());
    if (!rest) return failure(rest.error().message);
    r.body += *rest;
  }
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
