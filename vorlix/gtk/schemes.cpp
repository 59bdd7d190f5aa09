// The custom schemes of the web context: the application scheme serving the embedded page, the
// ipc scheme carrying page commands and the asset scheme serving local files. Each turns a
// WebKit request into a plain request value, hands it to the core and turns the plain response
// back into WebKit calls, here and only here.
#include <gio/gio.h>

#include <memory>
#include <utility>
#include <string>

#include "gtk_app.hpp"
#include "vorlix/assets/asset_files.hpp"
#include "vorlix/assets/assets.hpp"
#include "vorlix/channel/http.hpp"
#include "vorlix/channel/router.hpp"

// A reply body that is produced as the web view reads it, as a GInputStream. It is pollable and
// always ready, so the web view's reads run on the main thread, one piece per turn of the event
// loop, like those of a memory stream, rather than on a thread of their own. The body goes (and
// with it an open file) as soon as it has ended, failed or been closed.
//
// A reply of the command channel is paced (ReplyFlow): while it may give nothing more, it is not
// readable, and the web view's read waits until the page has taken enough of it.
struct VorlixBodyStream {
  GInputStream parent;
  vorlix::BodySource* source;
  vorlix::ReplyFlow* flow;  // null: not paced
  uint64_t reply;
};
struct VorlixBodyStreamClass {
  GInputStreamClass parent_class;
};

namespace {

void body_stream_pollable_init(GPollableInputStreamInterface* iface);

}  // namespace

G_DEFINE_TYPE_WITH_CODE(VorlixBodyStream, vorlix_body_stream, G_TYPE_INPUT_STREAM,
                        G_IMPLEMENT_INTERFACE(G_TYPE_POLLABLE_INPUT_STREAM, body_stream_pollable_init))

namespace {

void release(VorlixBodyStream* self) {
  delete self->source;
  self->source = nullptr;
  if (self->flow) self->flow->close(self->reply);
  self->flow = nullptr;
}

bool readable(VorlixBodyStream* self) {
  return !self->source || !self->flow || self->flow->allowance(self->reply, 1) > 0;
}

// Reads up to count bytes, or, for a paced reply, as many as it may give now (0 is then "not
// now", told by the caller).
gssize body_stream_give(VorlixBodyStream* self, void* buffer, gsize count, GError** error) {
  if (!self->source || count == 0) return 0;
  if (self->flow) count = self->flow->allowance(self->reply, count);
  vorlix::Result<size_t> got = self->source->read(static_cast<char*>(buffer), count);
  if (!got) {
    g_set_error_literal(error, G_IO_ERROR, G_IO_ERROR_FAILED, vorlix::describe(got.error()).c_str());
    release(self);
    return -1;
  }
  if (self->flow) self->flow->gave(self->reply, *got);
  if (*got == 0) release(self);
  return static_cast<gssize>(*got);
}

// The blocking read is for readers on their own (tests); it is not paced.
gssize body_stream_read(GInputStream* stream, void* buffer, gsize count, GCancellable*, GError** error) {
  auto* self = reinterpret_cast<VorlixBodyStream*>(stream);
  vorlix::ReplyFlow* flow = std::exchange(self->flow, nullptr);
  const gssize got = body_stream_give(self, buffer, count, error);
  if (self->source) self->flow = flow;
  else if (flow) flow->close(self->reply);
  return got;
}

gboolean body_stream_close(GInputStream* stream, GCancellable*, GError**) {
  release(reinterpret_cast<VorlixBodyStream*>(stream));
  return TRUE;
}

gssize body_stream_read_nonblocking(GPollableInputStream* stream, void* buffer, gsize count, GError** error) {
  auto* self = reinterpret_cast<VorlixBodyStream*>(stream);
  if (!readable(self)) {
    g_set_error_literal(error, G_IO_ERROR, G_IO_ERROR_WOULD_BLOCK, "the page has not taken enough of the reply yet");
    return -1;
  }
  return body_stream_give(self, buffer, count, error);
}

// The source a waiting read sits on: ready once the stream is readable again. The page's word
// that it has taken more arrives on the same main loop, which asks every source again after it.
struct ReadableSource {
  GSource source;
  VorlixBodyStream* stream;  // a reference
};

GSourceFuncs readable_source_funcs = {
    [](GSource* s, gint* timeout) -> gboolean {
      *timeout = -1;
      return readable(reinterpret_cast<ReadableSource*>(s)->stream);
    },
    [](GSource* s) -> gboolean { return readable(reinterpret_cast<ReadableSource*>(s)->stream); },
    [](GSource* s, GSourceFunc callback, gpointer data) -> gboolean {
      if (!callback) return G_SOURCE_REMOVE;
      // GLib passes every source's callback as a GSourceFunc; a pollable stream's has this type.
      auto pollable = reinterpret_cast<GPollableSourceFunc>(reinterpret_cast<void (*)()>(callback));
      return pollable(G_OBJECT(reinterpret_cast<ReadableSource*>(s)->stream), data);
    },
    [](GSource* s) { g_object_unref(reinterpret_cast<ReadableSource*>(s)->stream); },
    nullptr,
    nullptr,
};

GSource* body_stream_create_source(GPollableInputStream* stream, GCancellable* cancellable) {
  GSource* source = g_source_new(&readable_source_funcs, sizeof(ReadableSource));
  reinterpret_cast<ReadableSource*>(source)->stream = reinterpret_cast<VorlixBodyStream*>(g_object_ref(stream));
  g_source_set_name(source, "vorlix reply");
  if (cancellable) {
    // A cancelled read wakes up at once.
    GSource* cancelled = g_cancellable_source_new(cancellable);
    g_source_set_dummy_callback(cancelled);
    g_source_add_child_source(source, cancelled);
    g_source_unref(cancelled);
  }
  return source;
}

void body_stream_pollable_init(GPollableInputStreamInterface* iface) {
  iface->can_poll = [](GPollableInputStream*) -> gboolean { return TRUE; };
  iface->is_readable = [](GPollableInputStream* s) -> gboolean {
    return readable(reinterpret_cast<VorlixBodyStream*>(s));
  };
  iface->create_source = body_stream_create_source;
  iface->read_nonblocking = body_stream_read_nonblocking;
}

}  // namespace

static void vorlix_body_stream_init(VorlixBodyStream* self) {
  self->source = nullptr;
  self->flow = nullptr;
  self->reply = 0;
}

static void vorlix_body_stream_class_init(VorlixBodyStreamClass* klass) {
  G_OBJECT_CLASS(klass)->finalize = [](GObject* object) {
    release(reinterpret_cast<VorlixBodyStream*>(object));
    G_OBJECT_CLASS(vorlix_body_stream_parent_class)->finalize(object);
  };
  G_INPUT_STREAM_CLASS(klass)->read_fn = body_stream_read;
  G_INPUT_STREAM_CLASS(klass)->close_fn = body_stream_close;
}

namespace vorlix::gtk {
namespace {

GObjectRef<GInputStream> body_stream_new(std::unique_ptr<BodySource> source, ReplyFlow* flow, uint64_t reply) {
  auto* stream = static_cast<VorlixBodyStream*>(g_object_new(vorlix_body_stream_get_type(), nullptr));
  stream->source = source.release();
  stream->flow = flow;
  stream->reply = reply;
  return GObjectRef<GInputStream>(G_INPUT_STREAM(stream));
}

// A request's body as the web view hands it over, read in pieces. Bodies longer than kMaxBody
// are refused: a file's bytes as text are about four times its size, so this admits files of
// about a gigabyte.
class RequestBody final : public BodySource {
 public:
  static constexpr uint64_t kMaxBody = uint64_t{4} << 30;

  explicit RequestBody(WebKitURISchemeRequest* request)
      : stream_(webkit_uri_scheme_request_get_http_body(request)) {}  // transfer full; may be null

  Result<size_t> read(char* buf, size_t n) override {
    if (!stream_) return size_t{0};
    GError* raw = nullptr;
    const gssize got = g_input_stream_read(stream_.get(), buf, n, nullptr, &raw);
    GErrorPtr error(raw);
    if (got < 0) return make_error(std::string("the request body could not be read: ") + (error ? error->message : ""));
    read_ += static_cast<uint64_t>(got);
    if (read_ > kMaxBody) return make_error("the request body is longer than 4 GiB");
    return static_cast<size_t>(got);
  }

 private:
  GObjectRef<GInputStream> stream_;
  uint64_t read_ = 0;
};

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
  return req;
}

// The number of a paced reply goes to the page in this header, which the page may read.
constexpr const char* kReplyHeader = "Vorlix-Reply";

// Answers the request. With `flow`, a streamed body is paced by what the page says it has taken.
void finish(WebKitURISchemeRequest* request, HttpResponse response, ReplyFlow* flow = nullptr) {
  GObjectRef<GInputStream> stream;
  gint64 length = -1;
  if (response.stream) {
    const uint64_t reply = flow ? flow->open() : 0;
    if (flow) {
      response.headers.emplace_back(kReplyHeader, std::to_string(reply));
      response.headers.emplace_back("Access-Control-Expose-Headers", kReplyHeader);
    }
    stream = body_stream_new(std::move(response.stream), flow, reply);
    if (response.stream_length) {
      length = static_cast<gint64>(*response.stream_length);
      response.headers.emplace_back("Content-Length", std::to_string(length));
    }
  } else {
    auto* body = new std::string(std::move(response.body));
    GBytesRef bytes(g_bytes_new_with_free_func(
        body->data(), body->size(), [](gpointer p) { delete static_cast<std::string*>(p); }, body));
    stream.reset(g_memory_input_stream_new_from_bytes(bytes.get()));
    length = static_cast<gint64>(g_bytes_get_size(bytes.get()));
  }
  GObjectRef<WebKitURISchemeResponse> resp(webkit_uri_scheme_response_new(stream.get(), length));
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

void follow_replies_taken(WebKitUserContentManager* content, GtkAppImpl& app) {
  const std::string signal = std::string("script-message-received::") + kReplyTakenChannel;
  g_signal_connect(content, signal.c_str(),
                   G_CALLBACK(+[](WebKitUserContentManager*, WebKitJavascriptResult* result, gpointer self) {
                     JSCValue* v = webkit_javascript_result_get_js_value(result);
                     if (!jsc_value_is_array(v)) return;
                     GObjectRef<JSCValue> reply(jsc_value_object_get_property_at_index(v, 0));
                     GObjectRef<JSCValue> taken(jsc_value_object_get_property_at_index(v, 1));
                     if (!jsc_value_is_number(reply.get()) || !jsc_value_is_number(taken.get())) return;
                     const double r = jsc_value_to_double(reply.get());
                     const double t = jsc_value_to_double(taken.get());
                     if (!(r >= 1 && r < 9e15 && t >= 0 && t < 9e15)) return;
                     static_cast<GtkAppImpl*>(self)->reply_flow().taken(static_cast<uint64_t>(r),
                                                                        static_cast<uint64_t>(t));
                   }),
                   &app);
  webkit_user_content_manager_register_script_message_handler(content, kReplyTakenChannel);
}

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
        HttpRequest req = to_request(request);
        RequestBody body(request);
        req.stream = &body;
        // The request's own Origin header names the sending frame; the router judges it.
        finish(request, handle_ipc(*app, std::move(req), app->label_of(view)), &app->reply_flow());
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
