// WebP decoder module: one-shot decoding of a whole WebP file to non-premultiplied RGBA.
#include <emscripten/bind.h>
#include <emscripten/val.h>
#include <webp/decode.h>

#include "../common/js_bytes.h"

#include <cstdint>
#include <string>

using emscripten::val;

namespace {

// Answers {data: Uint8ClampedArray, width, height}, or null when the bytes are not a WebP file
// that the one-shot decoder accepts (animated files, damaged files, other formats).
val decode(const val& input) {
  const std::optional<rivello::Bytes> copy = rivello::copy_bytes(input);
  if (!copy) {
    return val::null();
  }
  const rivello::Bytes& file = *copy;
  const auto* bytes = reinterpret_cast<const uint8_t*>(file.data());
  WebPBitstreamFeatures features;
  if (WebPGetFeatures(bytes, file.size(), &features) != VP8_STATUS_OK) {
    return val::null();
  }
  int width = 0;
  int height = 0;
  uint8_t* rgba = WebPDecodeRGBA(bytes, file.size(), &width, &height);
  if (rgba == nullptr) {
    return val::null();
  }
  // WebP limits both sides to 16383, so the size fits the 32-bit address space.
  const size_t size = static_cast<size_t>(width) * static_cast<size_t>(height) * 4;
  val pixels = val::global("Uint8ClampedArray").new_(size);
  pixels.call<void>("set", val(emscripten::typed_memory_view(size, rgba)));
  WebPFree(rgba);

  val image = val::object();
  image.set("data", pixels);
  image.set("width", width);
  image.set("height", height);
  return image;
}

int version() { return WebPGetDecoderVersion(); }

}  // namespace

EMSCRIPTEN_BINDINGS(webp_dec) {
  emscripten::function("decode", &decode);
  emscripten::function("version", &version);
}
