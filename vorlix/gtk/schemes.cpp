// The custom schemes of the web context: the application scheme serving the embedded page, the
// ipc scheme carrying page commands and the asset scheme serving local files. Each turns a
// WebKit request into a plain request value, hands it to the core and turns the plain response
// back into WebKit calls, here and only here.
#include <memory>
#include <string>

#include "gtk_app.hpp"
#include "vorlix/assets/asset_files.hpp"
#include "vorlix/assets/assets.hpp"
#include "vorlix/channel/http.hpp"
#include "vorlix/channel/router.hpp"

namespace vorlix::gtk {
namespace {

std::string read_body(WebKitURISchemeRequest* request) {
  std::string body;
  GInputStream* stream = webkit_uri_scheme_request_get_http_body(request);  // transfer full
  if (!stream) return body;
  GObjectRef<GInputStream> holder(stream);
  char buf[65536];
  for (;;) {
    gssize n = g_input_stream_read(stream, buf, sizeof buf, nullptr, nullptr);
    if (n <= 0) break;
    body.append(buf, static_cast<size_t>(n));
  }
  return body;
}

HttpRequest to_request(WebKitURISchemeRequest* request) {
  HttpRequest req;
  req.uri = webkit_uri_scheme_request_get_uri(request);
  const char* method = webkit_uri_scheme_request_get_http_method(request);
  req.method = method ? method : "GET";
  if (SoupMessageHeaders* headers = webkit_uri_scheme_request_get_http_headers(request)) {
    SoupMessageHeadersIter it;
    soup_message_headers_iter_init(&it, headers);
    const char* name;
    const char* value;
    while (soup_message_headers_iter_next(&it, &name, &value)) req.headers.emplace_back(name, value);
  }
  req.body = read_body(request);
  return req;
}

void finish(WebKitURISchemeRequest* request, HttpResponse response) {
  auto* body = new std::string(std::move(response.body));
  GBytesRef bytes(g_bytes_new_with_free_func(
      body->data(), body->size(), [](gpointer p) { delete static_cast<std::string*>(p); }, body));
  GObjectRef<GInputStream> stream(g_memory_input_stream_new_from_bytes(bytes.get()));
  GObjectRef<WebKitURISchemeResponse> resp(
      webkit_uri_scheme_response_new(stream.get(), static_cast<gint64>(g_bytes_get_size(bytes.get()))));
  webkit_uri_scheme_response_set_status(resp.get(), static_cast<guint>(response.status), nullptr);
  SoupHeadersRef headers(soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE));
  for (const auto& [name, value] : response.headers) {
    if (g_ascii_strcasecmp(name.c_str(), "Content-Type") == 0)
      webkit_uri_scheme_response_set_content_type(resp.get(), value.c_str());
    soup_message_headers_append(headers.get(), name.c_str(), value.c_str());
  }
  webkit_uri_scheme_response_set_http_headers(resp.get(), headers.release());  // takes ownership
  webkit_uri_scheme_request_finish_with_response(request, resp.get());
}

}  // namespace

void register_schemes(WebKitWebContext* ctx, GtkAppImpl& app) {
  webkit_web_context_register_uri_scheme(
      ctx, kAppScheme,
      [](WebKitURISchemeRequest* request, gpointer self) {
        auto* app = static_cast<GtkAppImpl*>(self);
        finish(request, serve_asset(*app->context().assets, webkit_uri_scheme_request_get_uri(request)));
      },
      &app, nullptr);
  webkit_web_context_register_uri_scheme(
      ctx, kIpcScheme,
      [](WebKitURISchemeRequest* request, gpointer self) {
        auto* app = static_cast<GtkAppImpl*>(self);
        WebKitWebView* view = webkit_uri_scheme_request_get_web_view(request);
        // The request's own Origin header names the sending frame; the router judges it.
        finish(request, handle_ipc(*app, to_request(request), app->label_of(view)));
      },
      &app, nullptr);
  webkit_web_context_register_uri_scheme(
      ctx, kAssetScheme,
      [](WebKitURISchemeRequest* request, gpointer scope) {
        finish(request, serve_asset_file(to_request(request), *static_cast<const AssetScope*>(scope)));
      },
      new AssetScope(app.context().config.asset_scope, app.dropped().assets),
      [](gpointer scope) { delete static_cast<AssetScope*>(scope); });
  WebKitSecurityManager* security = webkit_web_context_get_security_manager(ctx);
  webkit_security_manager_register_uri_scheme_as_secure(security, kAppScheme);
  webkit_security_manager_register_uri_scheme_as_cors_enabled(security, kAppScheme);
  webkit_security_manager_register_uri_scheme_as_cors_enabled(security, kIpcScheme);
  webkit_security_manager_register_uri_scheme_as_secure(security, kAssetScheme);
  webkit_security_manager_register_uri_scheme_as_cors_enabled(security, kAssetScheme);
}

}  // namespace vorlix::gtk
