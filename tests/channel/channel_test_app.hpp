#pragma once
// The application the program runs, without a display, for the channel tests: the one assembly
// (vorlix::Application) wired as the program is (rivello::wire), with windows that record the
// scripts and window commands the host runs in them.
#include <memory>
#include <string>
#include <vector>

#include "permissions.hpp"
#include "program.hpp"
#include "vorlix/app/application.hpp"
#include "vorlix/channel/router.hpp"
#include "vorlix/services/services.hpp"

namespace channel_test {

class RecordingWindow : public vorlix::Window {
 public:
  explicit RecordingWindow(std::string label) : label_(std::move(label)) {}
  const std::string& label() const override { return label_; }
  void* native_window() const override { return nullptr; }
  void* native_webview() const override { return nullptr; }
  void eval(const std::string& script) override { scripts.push_back(script); }
  std::optional<vorlix::InvokeReply> window_command(std::string_view command) override {
    commands.emplace_back(command);
    return vorlix::InvokeReply::ok("null");
  }
  std::vector<std::string> scripts;
  std::vector<std::string> commands;

 private:
  std::string label_;
};

// The program's builder, with a shell opener that records what it was asked to open and, when
// given, another permission set than the program's.
inline vorlix::Builder program_builder(std::shared_ptr<vorlix::Authority> authority,
                                       std::shared_ptr<std::vector<std::string>> opened) {
  vorlix::Builder b;
  rivello::wire(b, nullptr, [opened](const std::string& uri) -> vorlix::Result<void> {
    opened->push_back(uri);
    return {};
  });
  if (authority) b.authority(std::move(authority));
  return b;
}

inline vorlix::Context program_context() {
  vorlix::Context c;
  c.config.identifier = "org.rivello.app";
  c.package = {"Rivello", "0.1.1", "Rivello", "rivello"};
  return c;
}

class TestApp : public vorlix::Application {
 public:
  explicit TestApp(std::shared_ptr<vorlix::Authority> authority = nullptr)
      : TestApp(std::move(authority), std::make_shared<std::vector<std::string>>()) {}

  void exit(int) override {}

  using vorlix::Application::add_window;
  RecordingWindow& main_window() { return static_cast<RecordingWindow&>(*get_webview_window("main")); }
  void add_window(const std::string& label) { add_window(std::make_unique<RecordingWindow>(label)); }

  // One request through the whole channel, as the web view would send it; with `piece`, its body
  // arrives in pieces of that many bytes, as the web view's body stream gives it.
  vorlix::HttpResponse send(const std::string& key, const std::string& body,
                            const std::string& origin = "vorlix://localhost",
                            const std::string& window = "main",
                            const std::string& content_type = "application/json", size_t piece = 0) {
    vorlix::HttpRequest req;
    std::string encoded;
    for (unsigned char c : key) {
      if (std::isalnum(c) || c == '-' || c == '_' || c == '.' || c == '~') {
        encoded.push_back(static_cast<char>(c));
      } else {
        char buf[4];
        std::snprintf(buf, sizeof buf, "%%%02X", c);
        encoded += buf;
      }
    }
    req.uri = "ipc://localhost/" + encoded;
    req.method = "POST";
    req.headers = {{"Content-Type", content_type}, {"Origin", origin}};
    vorlix::TextBody pieces(body, piece);
    if (piece) {
      req.stream = &pieces;
    } else {
      req.body = body;
    }
    vorlix::HttpResponse r = vorlix::handle_ipc(*this, req, window);
    // A reply as large as a file comes as a stream the web view reads: read it here, and check
    // that it is as long as it said.
    if (r.stream) {
      auto text = vorlix::read_whole(*r.stream);
      r.body = text ? *text : "reply stream failed: " + vorlix::describe(text.error());
      if (r.stream_length != r.body.size()) r.body += " (length " + std::to_string(r.stream_length.value_or(0)) + " announced)";
      r.stream.reset();
    }
    return r;
  }

  std::shared_ptr<std::vector<std::string>> opened;

 private:
  TestApp(std::shared_ptr<vorlix::Authority> authority, std::shared_ptr<std::vector<std::string>> uris)
      : vorlix::Application(program_builder(std::move(authority), uris), program_context()), opened(std::move(uris)) {
    add_window("main");
  }
};

// The refusal text of a 400 reply, or the reply JSON of a 200 one, as a decoded value.
inline nlohmann::json value_of(const vorlix::HttpResponse& r) { return nlohmann::json::parse(r.body); }

}  // namespace channel_test
