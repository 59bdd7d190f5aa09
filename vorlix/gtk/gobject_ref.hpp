#pragma once
// Holders for GLib, GObject and WebKit allocations: each takes its reference or block from the
// moment it is received and gives it back exactly once. Nothing in gtk/ pairs a free by hand.
#include <glib-object.h>
#include <webkit2/webkit2.h>

#include <memory>

namespace vorlix {

struct GObjectUnref {
  void operator()(gpointer p) const {
    if (p) g_object_unref(p);
  }
};
template <class T>
using GObjectRef = std::unique_ptr<T, GObjectUnref>;

struct GFreeDeleter {
  void operator()(gpointer p) const { g_free(p); }
};
using GCharPtr = std::unique_ptr<gchar, GFreeDeleter>;

struct GBytesUnref {
  void operator()(GBytes* b) const {
    if (b) g_bytes_unref(b);
  }
};
using GBytesRef = std::unique_ptr<GBytes, GBytesUnref>;

struct GErrorFree {
  void operator()(GError* e) const {
    if (e) g_error_free(e);
  }
};
using GErrorPtr = std::unique_ptr<GError, GErrorFree>;

struct UserScriptUnref {
  void operator()(WebKitUserScript* s) const {
    if (s) webkit_user_script_unref(s);
  }
};
using UserScriptRef = std::unique_ptr<WebKitUserScript, UserScriptUnref>;

struct SoupHeadersFree {
  void operator()(SoupMessageHeaders* h) const {
    if (h) soup_message_headers_unref(h);
  }
};
using SoupHeadersRef = std::unique_ptr<SoupMessageHeaders, SoupHeadersFree>;

}  // namespace vorlix
