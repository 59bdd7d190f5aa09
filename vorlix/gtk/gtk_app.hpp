#pragma once
// The GTK backend's application and window objects, shared by its files: app.cpp (the
// application and its event loop), window.cpp (a window with its web view), schemes.cpp (the
// custom schemes of the web context).
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "gobject_ref.hpp"
#include "vorlix/app.hpp"
#include "vorlix/config.hpp"

namespace vorlix::gtk {

class GtkWindowImpl final : public Window {
 public:
  GtkWindowImpl(std::string label, GtkWidget* window, WebKitWebView* webview)
      : label_(std::move(label)), window_(window), webview_(webview) {}

  const std::string& label() const override { return label_; }
  void* native_window() const override { return window_; }
  void* native_webview() const override { return webview_; }
  void eval(const std::string& script) override;

 private:
  std::string label_;
  GtkWidget* window_;       // owned by GTK (a toplevel)
  WebKitWebView* webview_;  // owned by its window
};

class GtkAppImpl final : public App {
 public:
  GtkAppImpl(Builder& builder, Context context);

  const Context& context() const override { return context_; }
  const std::vector<Service>& services() const override { return services_; }
  const CommandHandler& command_handler() const override { return handler_; }
  Window* get_webview_window(std::string_view label) override;
  std::vector<Window*> windows() override;
  void exit(int code) override;

  // Builds what the application needs before the event loop runs.
  Result<void> build();
  // Runs once the event loop is ready: create the windows, then call the start-up hook.
  void setup();

  // The label of the window whose web view this is, or "".
  std::string label_of(WebKitWebView* view) const;

 private:
  WebKitWebContext* web_context();
  Result<void> create_window(const WindowConfig& wc);  // window.cpp
  void on_window_destroyed(GtkWidget* w);

  std::optional<SetupHook> hook_;
  std::vector<Service> services_;
  CommandHandler handler_;
  Context context_;
  GObjectRef<WebKitWebContext> web_context_;
  std::vector<std::unique_ptr<GtkWindowImpl>> windows_;
};

// Takes file drags over from the window's web view and raises the file-drop events (drop.cpp).
void attach_file_drop(App& app, const std::string& label, WebKitWebView* webview);

// Registers the application scheme and the command channel on the web context (schemes.cpp).
void register_schemes(WebKitWebContext* ctx, GtkAppImpl& app);

}  // namespace vorlix::gtk
