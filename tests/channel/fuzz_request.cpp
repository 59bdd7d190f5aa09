// Fuzzes one page request: the command key (first line of the input) and the body (the rest),
// through the router into the services that read arguments. Also checks the byte-array scanner
// and the record reader against the generic JSON reader.
#include <cstdint>
#include <cstdlib>
#include <string>

#include "channel_test_app.hpp"
#include "vorlix/channel/args.hpp"

namespace {

// The channel tests' application: the one assembly over the program's services and handler. Its
// file commands run their whole argument path but are admitted nowhere, so nothing on disk is
// read or written.
std::shared_ptr<vorlix::Authority> admitted_nowhere() {
  vorlix::Capability cap;
  cap.windows = {"main"};
  vorlix::Scope nowhere{{nlohmann::json{{"path", "/nonexistent-fuzz-root/**"}}}, {}};
  for (auto p : {"app:default", "event:default", "path:default", "resources:default", "window:default",
                 "window:allow-start-dragging", "shell:allow-open"})
    cap.permissions.push_back({p, std::nullopt});
  cap.permissions.push_back({"fs:read-all", nowhere});
  cap.permissions.push_back({"fs:write-all", nowhere});
  auto cat = rivello::permission_catalogue();
  return std::make_shared<vorlix::Authority>(cat, vorlix::resolve(cat, {cap}).value());
}

channel_test::TestApp& fuzz_app() {
  static channel_test::TestApp app(admitted_nowhere());
  return app;
}

void check(bool ok) {
  if (!ok) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  auto& app = fuzz_app();
  std::string input(reinterpret_cast<const char*>(data), size);
  auto nl = input.find('\n');
  std::string key = nl == std::string::npos ? input : input.substr(0, nl);
  std::string body = nl == std::string::npos ? "" : input.substr(nl + 1);

  // The record reader agrees with the generic reader on every member.
  vorlix::InvokeRequest req;
  req.body = body;
  auto args = vorlix::Args::parse(req);
  // The generic reader stops at a NUL byte as if the text ended there; JSON has no NUL outside
  // strings and none unescaped inside them, so such a body is never JSON.
  nlohmann::json generic = body.find('\0') == std::string::npos ? nlohmann::json::parse(body, nullptr, false)
                                                                 : nlohmann::json(nlohmann::json::value_t::discarded);
  const bool too_deep = !args.ok() && args.error().message == "the arguments of the request are nested too deeply";
  if (too_deep) {
    // refused on purpose; nothing to compare
  } else if (!generic.is_discarded() && generic.is_object()) {
    check(args.ok() && args->is_object());
    for (auto& [k, v] : generic.items()) {
      const nlohmann::json* got = args->find(k);
      check(got && *got == v);
    }
  } else if (!generic.is_discarded()) {
    check(args.ok() && !args->is_object());
  } else {
    check(!args.ok() || body.find_first_not_of(" \t\r\n") == std::string::npos);
  }

  // The scanner takes only what the generic reader reads as the same bytes, and refuses an
  // array with another value for the first such value.
  if (!body.empty() && body[0] == '[') {
    std::vector<uint8_t> bytes;
    const vorlix::ByteArrayScan scan = vorlix::scan_byte_array(body, 0, bytes);
    if (scan.kind != vorlix::ByteArrayScan::Malformed) {
      nlohmann::json g = nlohmann::json::parse(body.substr(0, scan.end), nullptr, false);
      check(!g.is_discarded() && g.is_array());
      if (scan.kind == vorlix::ByteArrayScan::Bytes) {
        check(g == nlohmann::json(bytes));
      } else {
        std::optional<std::string> why;
        for (const auto& e : g)
          if (auto byte = vorlix::json_to_u8(e); !why && !byte) why = byte.error().message;
        check(why && *why == scan.reason);
      }
    }
  }

  // The whole channel: never throws, always a JSON reply.
  vorlix::HttpRequest http;
  std::string encoded;
  for (unsigned char c : key) {
    char buf[4];
    std::snprintf(buf, sizeof buf, "%%%02X", c);
    encoded += buf;
  }
  http.uri = "ipc://localhost/" + encoded;
  http.method = "POST";
  http.headers = {{"Origin", (size & 1) ? "vorlix://localhost" : "https://example.org"}};
  if (size % 7 == 3) http.headers.emplace_back("Content-Type", "application/octet-stream");
  http.body = body;
  vorlix::HttpResponse r = vorlix::handle_ipc(app, http, "main");
  app.main_window().scripts.clear();
  app.main_window().commands.clear();
  check(r.status == 200 || r.status == 400);
  check(!nlohmann::json::parse(r.body, nullptr, false).is_discarded());
  return 0;
}
