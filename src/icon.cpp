/*
 * Decodes the embedded PNG bytes with a GdkPixbuf loader and accepts only an 8-bit image with
 * alpha that is 32 by 32. It then copies the rows into a tightly packed RGBA vector.
 */
#include "icon.hpp"

#include <gdk-pixbuf/gdk-pixbuf.h>

#include <memory>

#include "icon_png.h"

namespace rivello {

namespace {
// Deleter that lets the unique_ptr release the loader with g_object_unref on every return path.
struct Unref {
  void operator()(gpointer p) const { g_object_unref(p); }
};
}  // namespace

vorlix::Result<vorlix::Icon> window_icon() {
  std::unique_ptr<GdkPixbufLoader, Unref> loader(gdk_pixbuf_loader_new_with_type("png", nullptr));
  if (!loader) return vorlix::make_error("no PNG loader for the window icon");
  GError* err = nullptr;
  bool ok = gdk_pixbuf_loader_write(loader.get(), kIconPng, sizeof kIconPng, &err) &&
            gdk_pixbuf_loader_close(loader.get(), &err);
  if (!ok) {
    std::string msg = err ? err->message : "unknown error";
    g_clear_error(&err);
    return vorlix::make_error("cannot decode the window icon: " + msg);
  }
  GdkPixbuf* pb = gdk_pixbuf_loader_get_pixbuf(loader.get());  // owned by the loader
  int w = gdk_pixbuf_get_width(pb), h = gdk_pixbuf_get_height(pb);
  if (w != 32 || h != 32 || !gdk_pixbuf_get_has_alpha(pb) || gdk_pixbuf_get_bits_per_sample(pb) != 8)
    return vorlix::make_error("the window icon is not a 32x32 RGBA image");
  vorlix::Icon icon{32, 32, {}};
  icon.rgba.reserve(32 * 32 * 4);
  const guint8* px = gdk_pixbuf_read_pixels(pb);
  int stride = gdk_pixbuf_get_rowstride(pb);
  // Each row copies only w * 4 bytes and skips any rowstride padding, so the vector ends up
  // exactly 32 * 32 * 4 = 4096 bytes.
  for (int y = 0; y < h; ++y) icon.rgba.insert(icon.rgba.end(), px + y * stride, px + y * stride + w * 4);
  return icon;
}

}  // namespace rivello
