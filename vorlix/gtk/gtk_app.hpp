#pragma once
// The GTK backend's application and window objects, shared by its files: app.cpp (the
// application and its event loop), window.cpp (a window with its web view), window_commands.cpp
// (the window service's native part), schemes.cpp (the custom schemes of the web context).
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <string>

#include "channel/reply_flow.hpp"
#include "gobject_ref.hpp"
#include "vorlix/app/application.hpp"
#include "vorlix/app/config.hpp"

namespace vorlix::gtk {

class GtkWindowImpl final : public Window {
 public:
  // Starts following the presses on the web view that start_dragging needs.
  GtkWindowImpl(std::string label, GtkWidget* window, WebKitWebView* webview);

  const std::string& label() const override { return label_; }
  void* native_window() const override { return window_; }
  void* native_webview() const override { return webview_; }
  void eval(const std::string& script) override;
  std::optional<InvokeReply> window_command(std::string_view command) override;  // window_commands.cpp

 private:
  std::string label_;
  GtkWidget* window_;       // owned by GTK (a toplevel)
  WebKitWebView* webview_;  // owned by its window
};

// The one assembly (vorlix::Application) with GTK windows and a WebKit web context.
class GtkAppImpl final : public Application {
 public:
  using Application::Application;

  void exit(int code) override;

  // Runs once the event loop is ready: create the windows, then call the start-up hook.
  void setup();

  // The label of the window whose web view this is, or "".
  std::string label_of(WebKitWebView* view);

  // How far the command channel's streamed replies may run ahead of the pages reading them.
  ReplyFlow& reply_flow() { return reply_flow_; }

 private:
  WebKitWebContext* web_context();
  Result<void> create_window(const WindowConfig& wc);  // window.cpp
  void on_window_destroyed(GtkWidget* w);

  GObjectRef<WebKitWebContext> web_context_;
  ReplyFlow reply_flow_;
};

// Takes file drags over from the window's web view and raises the file-drop events (drop.cpp).
void attach_file_drop(App& app, const std::string& label, WebKitWebView* webview);

// Registers the application scheme, the command channel and the asset scheme on the web context
// (schemes.cpp).
void register_schemes(WebKitWebContext* ctx, GtkAppImpl& app);

// The page's bridge says on this script message channel how much of a streamed reply it has
// taken: [reply number, bytes taken] (schemes.cpp). Registered on every web view's content manager.
inline constexpr const char* kReplyTakenChannel = "vorlixReply";
void follow_replies_taken(WebKitUserContentManager* content, GtkAppImpl& app);

}  // namespace vorlix::gtk
