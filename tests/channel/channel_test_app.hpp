#pragma once
// An App without a display for the channel tests: the program's real authority, command handler
// and services, and windows that record the scripts the host runs in them.
#include <memory>
#include <string>
#include <vector>

#include "commands.hpp"
#include "permissions.hpp"
#include "vorlix/app.hpp"
#include "vorlix/router.hpp"
#include "vorlix/services.hpp"

namespace channel_test {

class RecordingWindow : public vorlix::Window {
 public:
  explicit RecordingWindow(std::string label) : label_(std::move(label)) {}
  const std::string& label() const override { return label_; }
  void* native_window() const override { return nullptr; }
  void* native_webview() const override { return nullptr; }
  void eval(const std::string& script) override { scripts.push_back(script); }
  std::vector<std::string> scripts;

 private:
  std::string label_;
};

class TestApp : public vorlix::App {
 public:
  // fs over its own dropped-path scope; shell with an opener that records what it was given.
  TestApp() : dropped(std::make_shared<vorlix::PathScope>()) {
    context_.config.identifier = "org.rivello.app";
    context_.package = {"Rivello", "0.1.1", "Rivello", "rivello"};
    context_.authority = rivello::make_authority();
    services_.push_back(vorlix::make_fs_service(dropped));
    services_.push_back(vorlix::make_shell_service([this](const std::string& uri) -> vorlix::Result<void> {
      opened.push_back(uri);
      return {};
    }));
    for (auto& s : vorlix::core_services()) services_.push_back(std::move(s));
    handler_ = rivello::handle_command;
    windows_.push_back(std::make_unique<RecordingWindow>("main"));
  }

  const vorlix::Context& context() const override { return context_; }
  const std::vector<vorlix::Service>& services() const override { return services_; }
  const vorlix::CommandHandler& command_handler() const override { return handler_; }
  vorlix::Window* get_webview_window(std::string_view label) override {
    for (auto& w : windows_)
      if (w->label() == label) return w.get();
    return nullptr;
  }
  std::vector<vorlix::Window*> windows() override {
    std::vector<vorlix::Window*> out;
    for (auto& w : windows_) out.push_back(w.get());
    return out;
  }
  void exit(int) override {}

  vorlix::Context& mutable_context() { return context_; }
  RecordingWindow& main_window() { return *windows_.front(); }
  void add_window(const std::string& label) { windows_.push_back(std::make_unique<RecordingWindow>(label)); }

  // One request through the whole channel, as the web view would send it.
  vorlix::HttpResponse send(const std::string& key, const std::string& body,
                            const std::string& origin = "vorlix://localhost",
                            const std::string& window = "main",
                            const std::string& content_type = "application/json") {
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
    req.body = body;
    return vorlix::handle_ipc(*this, req, window);
  }

  std::shared_ptr<vorlix::PathScope> dropped;
  std::vector<std::string> opened;

 private:
  vorlix::Context context_;
  std::vector<vorlix::Service> services_;
  vorlix::CommandHandler handler_;
  std::vector<std::unique_ptr<RecordingWindow>> windows_;
};

// The refusal text of a 400 reply, or the reply JSON of a 200 one, as a decoded value.
inline nlohmann::json value_of(const vorlix::HttpResponse& r) { return nlohmann::json::parse(r.body); }

}  // namespace channel_test
