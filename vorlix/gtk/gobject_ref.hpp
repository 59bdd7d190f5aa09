#pragma once
// Holders for GLib, GObject and WebKit allocations: each takes its reference or block from the
// moment it is received and gives it back exactly once. Nothing in gtk/ pairs a free by hand.
#include <glib-object.h>
#include <webkit2/webkit2.h>

#include <memory>

namespace vorlix {

// Gives a pointer back with `Free`; a null pointer is left alone.
template <auto Free>
struct FreeWith {
  template <class T>
  void operator()(T* p) const {
    if (p) Free(p);
  }
};

template <class T>
using GObjectRef = std::unique_ptr<T, FreeWith<g_object_unref>>;
using GCharPtr = std::unique_ptr<gchar, FreeWith<g_free>>;
using GStrvPtr = std::unique_ptr<gchar*, FreeWith<g_strfreev>>;
using GBytesRef = std::unique_ptr<GBytes, FreeWith<g_bytes_unref>>;
using GErrorPtr = std::unique_ptr<GError, FreeWith<g_error_free>>;
using UserScriptRef = std::unique_ptr<WebKitUserScript, FreeWith<webkit_user_script_unref>>;
using SoupHeadersRef = std::unique_ptr<SoupMessageHeaders, FreeWith<soup_message_headers_unref>>;

}  // namespace vorlix
