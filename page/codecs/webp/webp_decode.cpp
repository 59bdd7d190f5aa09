#include "webp_decode.h"

#include <webp/decode.h>

namespace rivello::webp {

bool decode_rgba(const uint8_t* bytes, size_t size, RgbaImage& out) {
  WebPBitstreamFeatures features;
  if (WebPGetFeatures(bytes, size, &features) != VP8_STATUS_OK) {
    return false;
  }
  // WebP limits both sides to 16383, so the size fits the 32-bit address space.
  const size_t stride = static_cast<size_t>(features.width) * 4;
  const size_t total = stride * static_cast<size_t>(features.height);
  // The library decodes straight into our buffer, the same pixels as into one of its own.
  if (!out.pixels.resize(total) ||
      WebPDecodeRGBAInto(bytes, size, out.pixels.data(), total, static_cast<int>(stride)) == nullptr) {
    out = RgbaImage{};
    return false;
  }
  out.width = static_cast<uint32_t>(features.width);
  out.height = static_cast<uint32_t>(features.height);
  return true;
}

}  // namespace rivello::webp
