#pragma once
// Plain request and response values of the custom schemes. The GTK layer turns them into
// WebKit calls in one place, so every serving rule is testable without a display.
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "vorlix/channel/body.hpp"

namespace vorlix {

struct HttpRequest {
  std::string uri;     // the full address, as the web view gave it (path still percent-encoded)
  std::string method;  // "GET", "POST", ...
  std::vector<std::pair<std::string, std::string>> headers;
  std::string body;
  // The body as the web view hands it over, in place of `body`; valid while the request is
  // being answered.
  BodySource* stream = nullptr;
};

struct HttpResponse {
  int status = 200;
  std::vector<std::pair<std::string, std::string>> headers;  // Content-Type among them
  std::string body;
  // A body read as the web view takes it, in place of `body`: a file is never held whole. Its
  // length, when known, also goes out as Content-Length.
  std::unique_ptr<BodySource> stream;
  std::optional<uint64_t> stream_length;

  const std::string* header(const std::string& name) const;
};

// The application's own origin and the schemes the web view is given.
inline constexpr const char* kAppScheme = "vorlix";
inline constexpr const char* kAppOrigin = "vorlix://localhost";
inline constexpr const char* kIpcScheme = "ipc";
inline constexpr const char* kAssetScheme = "asset";

}  // namespace vorlix
